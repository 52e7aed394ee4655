#include "client/session/client_session.hpp"

#include <stdexcept>
#include <utility>

#include "client/session/capability.hpp"
#include "client/session/rejection_text.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/prefetch.hpp"
#include "shared/platform/sleep.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "shared/protocol/message/version.hpp"

namespace ravo {

namespace {

// Leave waits at most as long in total as the server may stay silent.
constexpr std::uint64_t leave_limit_ms = ClientSession::silence_limit_ms;
// From this many records in one turn the replica store is prefetched.
constexpr std::size_t prefetch_batch = 4;

} // namespace

std::string_view session_state_name(SessionState state) noexcept {
    switch (state) {
    case SessionState::AwaitingWelcome: return "awaiting_welcome";
    case SessionState::AwaitingBaseline: return "awaiting_baseline";
    case SessionState::AwaitingActivation: return "awaiting_activation";
    case SessionState::Active: return "active";
    }
    return "";
}

ClientSession::ClientSession(Adapter& adapter, net::Endpoint& endpoint,
                             net::Connection& connection, std::uint64_t start_ms,
                             std::uint64_t capabilities, std::int32_t render_delay_ms,
                             std::string host_profile)
    : adapter_(adapter),
      endpoint_(endpoint),
      connection_(connection),
      render_delay_ms_(render_delay_ms),
      start_ms_(start_ms),
      deadline_ms_(start_ms + silence_limit_ms),
      render_clock_(render_delay_ms) {
    baseline_.reserve(max_baseline_entities);
    hello_.type = message_type_id(MessageType::Hello);
    hello_.protocol = protocol_id;
    hello_.reserved = 0;
    hello_.revision = highest_revision;
    hello_.capabilities = capabilities | adapter_.describe().capabilities;
    hello_.echo = 0;
    hello_.compatibility = std::move(host_profile);
    connection_.send(encode_record(hello_));
}

void ClientSession::tick(std::uint64_t now) {
    tick(now, true);
}

void ClientSession::tick(std::uint64_t now, bool readable) {
    endpoint_.poll();
    // A turn for a deadline alone reads nothing; at the silence limit the
    // socket is read all the same, so that what has just arrived counts.
    if (readable || connection_.input_buffered() || now >= deadline_ms_) {
        receive_records(now);
    }
    if (connection_.closed() || now >= deadline_ms_) {
        throw std::runtime_error("connection closed or timed out");
    }
}

void ClientSession::receive_records(std::uint64_t now) {
    // The views last until the next receive: records are consumed at once.
    const std::vector<std::string_view>& records = connection_.receive_views();
    if (records.size() >= prefetch_batch && replicas_) {
        replicas_->prefetch();  // a tick's updates touch most replicas
    }
    Message message; // reused: its text buffers serve every record of the turn
    EntityRecord entity;
    for (const std::string_view record : records) {
        // Once joined, in a session without vehicles, an entity record of the
        // usual layout goes straight to the replicas, without a whole Message
        // (decode_usual_entity declines everything else, and decode_record
        // then raises what it must). With vehicles, most records carry a
        // vehicle extension, which the usual layout has not: trying it first
        // would only add to them.
        const bool straight = replicas_ && !vehicles_store_ &&
                              (state_ == SessionState::AwaitingActivation || state_ == SessionState::Active);
        if (straight && decode_usual_entity(record, entity) && apply_usual_entity(entity, now)) continue;
        decode_record(record, message); // raises before anything below sees a bad record
        if (message.type == message_type_id(MessageType::Reject)) {
            handle_reject(message);
        }
        if (state_ == SessionState::AwaitingWelcome) {
            accept_welcome(message);
        } else {
            check_common(message);
            if (state_ == SessionState::AwaitingBaseline) {
                apply_baseline_record(message, now);
            } else {
                apply_joined_record(message, now);
            }
        }
    }
}

void ClientSession::prefetch() const noexcept {
    // The members a turn reads up to the stores, and the Welcome's fields
    // every record is checked against.
    const auto* first = reinterpret_cast<const char*>(this);
    const auto* last = reinterpret_cast<const char*>(&state_);
    prefetch_bytes(first, static_cast<std::size_t>(last - first) + sizeof state_);
    prefetch_object(&replicas_);
    prefetch_object(&welcome_.capabilities);
    prefetch_object(&welcome_.session);
    prefetch_object(&welcome_.world_frame);
    prefetch_object(&welcome_.frame_epoch);
    prefetch_object(&active_since_ms_);
}

void ClientSession::prefetch_stores() const noexcept {
    if (replicas_) prefetch_object(replicas_.get());
}

void ClientSession::prefetch_index() const noexcept {
    if (replicas_) replicas_->prefetch_index();
}

void ClientSession::handle_reject(const Message& message) {
    if (on_reject) {
        on_reject(message.reason, message.compatibility);
    }
    if (message.reason == reject_reason_id(RejectReason::TlsRequired)) {
        throw std::runtime_error("join rejected: the server requires TLS (use --tls-pin)");
    }
    if (message.compatibility.empty()) {
        throw std::runtime_error("join rejected: " + std::to_string(message.reason));
    }
    throw std::runtime_error("join rejected: " + rejection_text(message.compatibility));
}

void ClientSession::queue(const Message& message) {
    connection_.send(encode_record(message));
}

void ClientSession::release_stores() {
    vehicles_store_.reset();
    replicas_.reset();
}

void ClientSession::begin_leave(std::uint64_t now) {
    Message goodbye;
    goodbye.type = message_type_id(MessageType::Leave);
    goodbye.session = welcome_.session;
    queue(goodbye);
    leave_deadline_ms_ = now + leave_limit_ms;
}

LeaveProgress ClientSession::leave_step(std::uint64_t now) {
    if (!connection_.drained()) {
        if (now >= leave_deadline_ms_) {
            throw std::runtime_error("leave timed out");
        }
        endpoint_.poll();
        connection_.flush();
        return LeaveProgress::Draining;
    }
    if (!connection_.closed()) {
        if (now >= leave_deadline_ms_) {
            throw std::runtime_error("server did not close session");
        }
        endpoint_.poll();
        (void)connection_.receive_views();
        return LeaveProgress::AwaitingClose;
    }
    return LeaveProgress::Closed;
}

void ClientSession::leave() {
    begin_leave(now_ms());
    for (;;) {
        switch (leave_step(now_ms())) {
        case LeaveProgress::Draining:
            yield_thread();
            break;
        case LeaveProgress::AwaitingClose:
            sleep_ms(1);
            break;
        case LeaveProgress::Closed:
            return;
        }
    }
}

} // namespace ravo
