/*
 * Builds and queues the session's Login, Command and ping messages and returns the request id of
 * each. Commands and pings are numbered by separate counters, and both ways of sending throw
 * unless the session is active with gameplay granted.
 */
#include <stdexcept>
#include <string>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/protocol/message/limits.hpp"

namespace ravo {

namespace {

// Ping ids live above every command id, so replies are told apart by id.
constexpr std::uint64_t ping_id_base = 0x1000000000000ULL;
constexpr std::string_view account_token_prefix = "ravo:";

} // namespace

void ClientSession::require_gameplay() const {
    if (state_ != SessionState::Active || !has_capability(welcome_.capabilities, Capability::Gameplay)) {
        throw std::runtime_error("gameplay is not available on this connection");
    }
}

std::uint64_t ClientSession::send_request(MessageType type, std::string_view text) {
    if (type != MessageType::Login && type != MessageType::Command) {
        throw std::logic_error("request must be a Login or a Command");
    }
    require_gameplay();
    // A login with the account prefix needs a connection that is both secure and verified. The
    // test runs before the message is built, so a refused credential is never queued.
    if (type == MessageType::Login && text.starts_with(account_token_prefix) &&
        !(connection_.secure() && connection_.verified())) {
        throw std::runtime_error("account credential requires a verified TLS connection");
    }
    if (text.size() > max_text_size) {
        throw std::runtime_error("command longer than 4096 bytes");
    }
    Message request;
    request.type = message_type_id(type);
    request.session = welcome_.session;
    if (type == MessageType::Command) {
        // Counted only after every check has passed, so a refused command uses up no id.
        request.request = ++request_sequence_;
    }
    request.text = std::string(text);
    queue(request);
    return request.request;
}

std::uint64_t ClientSession::send_ping(std::string_view text) {
    require_gameplay();
    ++ping_sequence_;
    Message ping;
    ping.type = message_type_id(MessageType::Command);
    ping.session = welcome_.session;
    // The base is 2^48, so a ping sequence of 5 gives 281474976710661. The caller hands the
    // returned id to the probe, which needs it to recognise the reply.
    ping.request = ping_id_base + ping_sequence_;
    ping.text = std::string(text);
    queue(ping);
    return ping.request;
}

} // namespace ravo
