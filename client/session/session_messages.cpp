/*
 * Turns a Notice or Result into an event, asking the probe first so that the reply to a pending
 * ping never reaches the command input.
 */
#include "client/session/session_messages.hpp"

#include "client/session/events.hpp"

namespace ravo {

bool handle_session_message(EventSink& events, const Message& message, std::uint64_t now,
                            RttProbe& probe, CommandInput& commands) {
    if (message.type == message_type_id(MessageType::Notice)) {
        write_notice_event(events, message.text);
        return false;
    }
    if (message.type != message_type_id(MessageType::Result)) {
        return false;
    }
    if (probe.measure(message, now)) {
        write_rtt_event(events, probe.last_rtt_ms(), probe.smoothed_rtt_ms(), probe.samples(),
                        probe.lost());
        return true;
    }
    commands.result_arrived();
    const bool ok = message.failure == 0;
    // Request 0 marks the answer to a Login, because send_request numbers only commands.
    if (message.request == 0) {
        write_login_event(events, message.request, ok, message.text);
    } else {
        write_result_event(events, message.request, ok, message.text);
    }
    return false;
}

} // namespace ravo
