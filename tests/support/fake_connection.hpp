#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"

namespace ravo::test {

// A scripted peer: the test delivers any records (malformed ones included)
// and reads back what the code under test queued and flushed. Nothing
// touches the network.
class FakeConnection final : public net::Connection {
public:
    // Queues a record for the next receive().
    void deliver(std::string record) { inbox_.push_back(std::move(record)); }
    // The peer closes; receive() still hands out what was delivered before.
    void close() { closed_ = true; }
    void set_secure(bool secure, bool verified) {
        secure_ = secure;
        verified_ = verified;
    }
    // When false, flush() writes nothing and the queue never drains.
    void set_writable(bool writable) { writable_ = writable; }
    // Called after every flush() (and after the queue was written).
    void set_on_flush(std::function<void(FakeConnection&)> hook) { on_flush_ = std::move(hook); }
    // Called on every receive(), before the inbox is handed out.
    void set_on_receive(std::function<void(FakeConnection&)> hook) { on_receive_ = std::move(hook); }

    // Every payload handed to send(), in order.
    const std::vector<std::string>& sent() const { return sent_; }
    // The payloads flush() has written so far.
    const std::vector<std::string>& written() const { return written_; }
    std::size_t flush_calls() const { return flush_calls_; }
    std::size_t receive_calls() const { return receive_calls_; }

    std::vector<std::string> receive() override {
        ++receive_calls_;
        if (on_receive_) {
            on_receive_(*this);
        }
        std::vector<std::string> out;
        out.swap(inbox_);
        return out;
    }
    void send(std::string payload, std::uint64_t /*key*/ = 0) override {
        sent_.push_back(payload);
        queue_.push_back(std::move(payload));
    }
    void flush(net::SendCounters* counters = nullptr) override {
        ++flush_calls_;
        if (writable_) {
            for (std::string& payload : queue_) {
                if (counters != nullptr) {
                    ++counters->frames;
                    counters->payload_bytes += payload.size();
                }
                written_.push_back(std::move(payload));
            }
            queue_.clear();
        }
        if (on_flush_) {
            on_flush_(*this);
        }
    }
    bool closed() const override { return closed_; }
    bool drained() const override { return queue_.empty(); }
    std::uint64_t queued_bytes() const override {
        std::uint64_t bytes = 0;
        for (const std::string& payload : queue_) {
            bytes += payload.size();
        }
        return bytes;
    }
    std::uint64_t queued_frames() const override { return queue_.size(); }
    bool secure() const override { return secure_; }
    bool verified() const override { return verified_; }
    std::string peer_pin() const override { return {}; }

private:
    std::vector<std::string> inbox_;
    std::vector<std::string> sent_;
    std::vector<std::string> queue_;
    std::vector<std::string> written_;
    std::function<void(FakeConnection&)> on_flush_;
    std::function<void(FakeConnection&)> on_receive_;
    std::size_t flush_calls_ = 0;
    std::size_t receive_calls_ = 0;
    bool closed_ = false;
    bool secure_ = false;
    bool verified_ = false;
    bool writable_ = true;
};

// An endpoint that only counts polls.
class FakeEndpoint final : public net::Endpoint {
public:
    int listen(int port) override { return port; }
    std::string server_pin() const override { return {}; }
    std::unique_ptr<net::Connection> connect(int /*port*/) override { return nullptr; }
    void poll() override { ++polls_; }
    std::unique_ptr<net::Connection> accept() override { return nullptr; }
    void shutdown() override {}

    std::size_t polls() const { return polls_; }

private:
    std::size_t polls_ = 0;
};

} // namespace ravo::test
