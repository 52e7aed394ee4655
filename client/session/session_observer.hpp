#pragma once

#include <cstdint>
#include <string_view>

#include "client/session/client_session.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// What a program that counts sessions (a load test) learns of one session's
// turn, beside its events. Every hook does nothing unless overridden.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // The server confirmed the join.
    virtual void joined(const ActiveEvent& /*active*/) {}
    // A login (`type` Login, request 0) or command request was queued at
    // `now`.
    virtual void request_sent(MessageType /*type*/, std::string_view /*text*/,
                              std::uint64_t /*request*/, std::uint64_t /*now*/) {}
    // A Result that is not a measured ping reply arrived at `now` (the answer
    // to the outstanding login or command, or a ping reply given up before).
    virtual void result_arrived(const Message& /*result*/, std::uint64_t /*now*/) {}
    // A ping with this request id was queued.
    virtual void ping_sent(std::uint64_t /*request*/) {}
    // The reply to ping `request` was measured (`rtt_ms` as the probe has it).
    virtual void rtt_measured(double /*rtt_ms*/, std::uint64_t /*request*/) {}
};

} // namespace ravo
