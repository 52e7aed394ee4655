#pragma once

#include <cstdint>
#include <string_view>

#include "shared/protocol/message/reject_reason.hpp"
#include "shared/text/event_line.hpp"

namespace ravo::server {

// The event lines of one connection, built in one place so that every
// line about a connection starts alike: the event, then "connection" and
// "address" (the peer's "a.b.c.d:port").
EventLine peer_event(std::string_view event, std::uint64_t connection, std::string_view address);

// {"event":"rejected",...,"reason":N,"detail":"..."}: the connection was
// told no, by its session or by the server before it had one.
EventLine rejected_event(std::uint64_t connection, std::string_view address, RejectReason reason,
                         std::string_view detail);

// {"event":"left",...,"player":N,"reason":"..."}: a player went, or the
// server stopped under it.
EventLine left_event(std::uint64_t connection, std::string_view address, std::uint64_t player,
                     std::string_view reason);

} // namespace ravo::server
