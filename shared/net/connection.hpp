#pragma once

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

protected:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

} // namespace ravo::net
