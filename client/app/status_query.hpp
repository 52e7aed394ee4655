#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/options.hpp"
#include "shared/net/endpoint.hpp"

namespace ravo {

// Combined by exclusive or with the start time to make the query token that
// the server's reply must repeat.
inline constexpr std::uint64_t status_token_mask = 0x5a3c;

// One status query, turned by its caller with the time as a parameter.
// Raises std::runtime_error ("status query refused: rate limited", "status
// query not supported", "status query timed out", "invalid status") or the
// ProtocolError of an undecodable reply; nothing is written then. The
// connection closes with the object.
class StatusQuery {
public:
    // Connects to options.port and queues the StatusQuery. `start_ms`, the
    // time before connecting, begins the options.timeout_ms limit and makes
    // the token.
    StatusQuery(const Options& options, net::Endpoint& endpoint, std::uint64_t start_ms);

    // One turn: poll, flush (the round trip counts from the first turn that
    // finds the query written out), receive. True once a record has come.
    bool step(std::uint64_t now);
    // Checks the first record and writes one "status" event, the round trip
    // measured up to `now`.
    void finish(std::uint64_t now);

private:
    net::Endpoint& endpoint_;
    std::uint64_t start_ms_;
    std::uint64_t deadline_ms_;
    std::uint64_t token_;
    std::unique_ptr<net::Connection> connection_;
    bool sent_ = false;
    std::uint64_t sent_ms_ = 0;
    std::vector<std::string> records_;
};

// Asks the server for its status without joining: a StatusQuery turned on
// the steady clock every millisecond until the first record, then one
// "status" event.
void query_status(const Options& options, net::Endpoint& endpoint);

// Checks the server's status text (empty counts as "{}") and returns the
// members to merge into the event: the bytes between its outer braces, or
// nothing for an object without members. The text must be one JSON object
// that starts with '{' and ends with '}', holds no byte below 0x20, and has
// no top-level key that repeats another one or one of the event's own keys.
// Anything else raises std::runtime_error "invalid status".
std::string_view status_members(std::string_view text);

} // namespace ravo
