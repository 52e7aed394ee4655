#pragma once

#include <cstdint>

#include "client/session/command_input.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/rtt_probe.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The result handler of a session, for the Result and Notice messages of an
// active session with gameplay, received at `now`: a reply to a pending ping
// is measured by the probe and written as "rtt" (to `events`, as every
// line here); any other Result ends the
// awaited request and is written as "login" (request 0) or "result"; a
// Notice is written as "notice". Returns true for a measured ping reply.
bool handle_session_message(EventSink& events, const Message& message, std::uint64_t now,
                            RttProbe& probe, CommandInput& commands);

} // namespace ravo
