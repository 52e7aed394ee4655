#pragma once

#include <cstdint>
#include <vector>

#include "shared/platform/socket_handle.hpp"

namespace ravo::net {

// Sockets waited on together for readiness, each under a number of the
// caller's. A set may hold another set: the inner set shows as readable
// under its number while any of its members is ready, so that a caller can
// wait for everything at once and still look at the inner set on its own.
class ReadinessSet {
public:
    static constexpr std::uint32_t readable = 1;
    static constexpr std::uint32_t writable = 2;

    // Raises on failure, as every operation below.
    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // Starts waiting for `interest` (readable, writable or both) on a socket
    // not in the set, or changes the interest of one that is.
    void add(SocketHandle socket, std::uint64_t key, std::uint32_t interest);
    void change(SocketHandle socket, std::uint64_t key, std::uint32_t interest);
    // Stops waiting on a socket of the set; never raises.
    void remove(SocketHandle socket) noexcept;
    // Holds `inner` (which outlives its place here) under `key`.
    void hold(ReadinessSet& inner, std::uint64_t key);

    // Waits at most `timeout_ms` (0: only looks) for members to be ready and
    // puts the numbers of at most `limit` of them in `keys`; empty after a
    // time-out or a signal.
    void wait(int timeout_ms, std::size_t limit, std::vector<std::uint64_t>& keys);

private:
    int handle_ = -1;
    std::vector<char> events_;  // the system's records of one wait
};

} // namespace ravo::net
