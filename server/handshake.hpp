#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/message.hpp"

namespace ravo::server {

// The protocol this server speaks: protocol 1, revisions 1 and 2.
inline constexpr std::uint64_t protocol_id = 1;
inline constexpr std::uint64_t highest_revision = 2;

// The capabilities this server can grant: marker, shared world frame,
// player tags, jumps, world readiness and vehicles, plus gameplay and
// account login when it has a data directory.
std::uint64_t supported_capabilities(bool gameplay);

struct HandshakePolicy {
    std::uint64_t supported = 0;              // what may be granted
    std::uint64_t required = 0;               // what a client must offer
    bool require_tls = false;
    std::vector<std::string> allowed_hosts;   // empty: every profile
    std::size_t capacity = 0;
};

struct HelloDecision {
    bool accepted = false;
    std::uint64_t reason = 0;    // Reject reason when not accepted
    std::string detail;          // Reject detail (compatibility text)
    std::uint64_t granted = 0;   // capability bits of the Welcome
    std::uint64_t revision = 0;  // revision of the Welcome
};

// Decides on a Hello, in this order: TLS required on a plain connection
// (reason 9, no detail); protocol not 1 or revision 0 (reason 1); required
// capabilities not offered (reason 4, "missing=a,b", followed by
// ";host=P;allowed=L" when the host profile is not admitted either); host
// profile not admitted (reason 3, "host=P;allowed=L"); no room (reason 2).
// Otherwise the grant is the offer limited to what is supported, without
// the shared world frame below revision 2.
HelloDecision decide_hello(const Message& hello, const HandshakePolicy& policy, bool secure,
                           std::size_t players);

// Identifiers of a new session.
struct SessionIds {
    std::uint64_t session = 0;
    std::uint64_t player = 0;
    std::uint64_t entity = 0;
    std::uint64_t control = 0;
    std::uint64_t world_epoch = 0;
    std::uint64_t world_frame = 0;
    std::uint64_t tick_rate = 0;
};

// The Welcome answering `hello`: the chosen revision, the grant, the echo,
// and the spatial extension (frame, epoch = world epoch) when the shared
// world frame is granted.
Message make_welcome(const Message& hello, const HelloDecision& decision, const SessionIds& ids);

// A Reject with `reason` and `detail`, the detail cut to 256 bytes and
// every byte outside 0x20..0x7E replaced by '?'.
Message make_reject(std::uint64_t reason, std::string_view detail);

} // namespace ravo::server
