#pragma once

// Plain TCP pieces of the server load generator (bench/server_load.cpp) and
// its attackers (bench/attackers.cpp): loopback connections from a chosen
// source address (Linux routes all of 127/8 to the loopback device) and
// whole records written to them.

#include <cstdint>
#include <string>

#include "shared/protocol/message/message.hpp"

namespace ravo::bench {

// A non-blocking connection to 127.0.0.1:port from the loopback address
// `from`, with no-delay; -1 when it fails.
int connect_from(int port, const std::string& from);

// The loopback address number `i` of a block: 127.B.x.y with x.y counting
// from 0.1 (so that 127.B.0.0 is never used).
std::string loopback_address(int block, std::uint32_t i);

// Writes the whole frame of `message`, retrying a full socket for a while;
// false when the connection failed or stayed full.
bool send_record(int fd, const Message& message);

// The Hello of a plain client with markers, the shared world and player
// tags, and gameplay when asked for.
Message load_hello(bool gameplay);

} // namespace ravo::bench
