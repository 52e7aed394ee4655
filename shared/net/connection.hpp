#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravo::net {

// Updated by Connection::flush when the caller passes one.
struct SendCounters {
    std::uint64_t frames = 0;         // frames completely written
    std::uint64_t payload_bytes = 0;  // their payload bytes, prefixes excluded
};

// Carries whole messages (opaque byte strings) to and from one peer.
// Driven by polling from one thread; never blocks.
class Connection {
public:
    virtual ~Connection() = default;

    // Complete received payloads in arrival order; possibly empty.
    virtual std::vector<std::string> receive() = 0;
    // The same payloads as views, without a string of their own each. The
    // vector and the bytes it shows stay valid only until the next receive
    // or receive_views on any connection of the calling thread (or until
    // this connection is destroyed): a caller consumes them before it
    // receives again. This default keeps the payloads of receive().
    virtual const std::vector<std::string_view>& receive_views() {
        held_ = receive();
        held_views_.assign(held_.begin(), held_.end());
        return held_views_;
    }
    // Appends the framed payload to the outgoing queue; writes nothing.
    // A non-zero key lets a newer payload replace an untransmitted older one
    // of the same key.
    virtual void send(std::string payload, std::uint64_t key = 0) = 0;
    // The same for the payload `head` followed by `tail`, where `tail` is
    // bytes many connections send alike: a connection may point at them
    // instead of copying them, and then needs them unchanged until
    // release_shared (or until they are written). This default copies.
    virtual void send_shared(std::string_view head, std::string_view tail, std::uint64_t key = 0) {
        std::string payload;
        payload.reserve(head.size() + tail.size());
        payload.append(head).append(tail);
        send(std::move(payload), key);
    }
    // Stops pointing at any bytes handed to send_shared: what is still
    // queued of them is copied.
    virtual void release_shared() {}
    // Writes as much of the queue as the network accepts without blocking.
    virtual void flush(SendCounters* counters = nullptr) = 0;
    virtual bool closed() const = 0;
    virtual bool drained() const = 0;
    virtual std::uint64_t queued_bytes() const = 0;
    virtual std::uint64_t queued_frames() const = 0;
    virtual bool secure() const = 0;
    virtual bool verified() const = 0;
    virtual std::string peer_pin() const = 0;
    // The largest payload the peer may announce from now on (at most
    // 65536); a longer one raises ProtocolError "invalid frame length".
    // A receiver that expects only small records until some point keeps
    // what an unknown peer can make it hold small.
    virtual void set_frame_limit(std::size_t /*bytes*/) {}
    // Received bytes wait above the socket (inside TLS), so that a caller
    // that waits for the socket's readiness must call receive without it.
    virtual bool input_buffered() const { return false; }

protected:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    std::vector<std::string> held_;            // the default receive_views
    std::vector<std::string_view> held_views_;
};

} // namespace ravo::net
