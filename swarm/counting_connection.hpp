/*
 * Wraps a TCP connection and counts the records that pass through it in each direction. Incoming
 * records are counted as they are returned to the caller, outgoing ones when a flush reports them
 * written, so a payload that is only queued is not counted yet. The totals grow until they are
 * taken, which sets them back to zero. The counters are plain integers without a lock, so taking
 * them must not overlap with a receive or a flush on another thread.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/net/tcp_connection.hpp"

namespace ravo::swarm {

// A TCP connection that counts the records it hands out and writes, for the
// load report. Everything else goes to the connection it wraps.
class CountingConnection final : public net::Connection {
public:
    // The pointer must not be null, since the calls below go through it unchecked.
    explicit CountingConnection(std::unique_ptr<net::TcpConnection> inner)
        : inner_(std::move(inner)) {}

    std::vector<std::string> receive() override {
        std::vector<std::string> records = inner_->receive();
        records_in_ += records.size();
        return records;
    }
    const std::vector<std::string_view>& receive_views() override {
        // The reference is the inner connection's own vector, passed on without a copy, so it
        // stays valid only as long as that connection keeps it.
        const std::vector<std::string_view>& records = inner_->receive_views();
        records_in_ += records.size();
        return records;
    }
    void send(std::string payload, std::uint64_t key = 0) override {
        inner_->send(std::move(payload), key);
    }
    void flush(net::SendCounters* counters = nullptr) override {
        // A local counter is needed because the caller may pass null, and because its own counters
        // may already hold sums from earlier flushes.
        net::SendCounters written;
        inner_->flush(&written);
        records_out_ += written.frames;
        if (counters != nullptr) {
            // Added, not assigned, so one SendCounters can collect over several connections.
            counters->frames += written.frames;
            counters->payload_bytes += written.payload_bytes;
        }
    }
    bool closed() const override { return inner_->closed(); }
    bool drained() const override { return inner_->drained(); }
    std::uint64_t queued_bytes() const override { return inner_->queued_bytes(); }
    std::uint64_t queued_frames() const override { return inner_->queued_frames(); }
    bool secure() const override { return inner_->secure(); }
    bool verified() const override { return inner_->verified(); }
    std::string peer_pin() const override { return inner_->peer_pin(); }
    bool input_buffered() const override { return inner_->input_buffered(); }

    // Records received or flushed directly through tcp() bypass the counters.
    const net::TcpConnection& tcp() const noexcept { return *inner_; }
    net::TcpConnection& tcp() noexcept { return *inner_; }
    // Records counted since the last call.
    std::uint64_t take_records_in() noexcept { return std::exchange(records_in_, 0); }
    std::uint64_t take_records_out() noexcept { return std::exchange(records_out_, 0); }

private:
    std::unique_ptr<net::TcpConnection> inner_;
    std::uint64_t records_in_ = 0;
    std::uint64_t records_out_ = 0;
};

} // namespace ravo::swarm
