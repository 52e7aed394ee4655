#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
    // Appends the framed payload to the outgoing queue; writes nothing.
    // A non-zero key lets a newer payload replace an untransmitted older one
    // of the same key.
    virtual void send(std::string payload, std::uint64_t key = 0) = 0;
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
};

} // namespace ravo::net
