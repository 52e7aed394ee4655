#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "shared/protocol/message/version.hpp"

namespace ravo::server {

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
    RejectReason reason{};       // Reject reason when not accepted
    std::string detail;          // Reject detail (compatibility text)
    std::uint64_t granted = 0;   // capability bits of the Welcome
    std::uint64_t revision = 0;  // revision of the Welcome
};

// Decides on a Hello, in this order: TLS required on a plain connection
// (TlsRequired, no detail); protocol not 1 or revision 0
// (UnsupportedProtocol); required capabilities not offered
// (MissingCapabilities, "missing=a,b", followed by ";host=P;allowed=L" when
// the host profile is not admitted either); host profile not admitted
// (HostNotAdmitted, "host=P;allowed=L"); no room (ServerFull).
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
Message make_reject(RejectReason reason, std::string_view detail);

} // namespace ravo::server
