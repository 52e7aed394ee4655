#pragma once

// The attacks of the server load generator (bench/server_load.cpp), each
// run on a thread of its own until `stop`, on loopback only:
//
//   idle        N connections from 127.0.0.2 that send nothing
//   lone-byte   ... that send the single byte 0x16 (for a server with TLS)
//   big-frame   ... that announce a 65535-byte first frame and send 60000 bytes of it
//   crowd       N connections that send nothing, each from its own address (127.1.x.y)
//   hello       N connections from 127.0.0.2 that send a Hello and nothing more
//   squat       N sessions from 127.0.0.2 that join and send a ClientState every 2 s
//   login-flood N sessions from 127.0.0.2 that join with gameplay and send
//               Login records as fast as the record limit lets them (300 a second each)
//   line-flood  connections from 65535 addresses in turn (127.2.x.y), each sending
//               a Hello and closed at once, N of them open at a time
//
// Connections are opened again as soon as the server closes them (joined
// sessions after 200 ms).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ravo::bench {

struct AttackCounters {
    std::atomic<std::uint64_t> opened{0};   // connections opened
    std::atomic<std::uint64_t> joined{0};   // sessions that became active
};

// False when `kind` is not known.
bool known_attack(const std::string& kind);

void run_attack(int port, const std::string& kind, std::size_t count, const std::atomic<bool>& stop,
                AttackCounters& counters);

} // namespace ravo::bench
