#pragma once

#include <cstdint>
#include <string_view>

#include "client/app/options.hpp"
#include "shared/net/endpoint.hpp"

namespace ravo {

// Combined by exclusive or with the start time to make the query token that
// the server's reply must repeat.
inline constexpr std::uint64_t status_token_mask = 0x5a3c;

// Asks the server for its status without joining: connects to options.port,
// sends a StatusQuery, waits until options.timeout_ms after the start for
// the first record and writes one "status" event. Raises std::runtime_error
// ("status query refused: rate limited", "status query not supported",
// "status query timed out", "invalid status") or the ProtocolError of an
// undecodable reply; nothing is written then. The connection is closed
// before it returns.
void query_status(const Options& options, net::Endpoint& endpoint);

// Checks the server's status text (empty counts as "{}") and returns the
// members to merge into the event: the bytes between its outer braces, or
// nothing for an object without members. The text must be one JSON object
// that starts with '{' and ends with '}', holds no byte below 0x20, and has
// no top-level key that repeats another one or one of the event's own keys.
// Anything else raises std::runtime_error "invalid status".
std::string_view status_members(std::string_view text);

} // namespace ravo
