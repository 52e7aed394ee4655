/*
 * Does the periodic work of an active session: sending the player's own state and the driven
 * vehicle's state, then drawing at the render clock's tick. step runs both halves in that order,
 * and each half checks for the Active state itself, so it can also be called alone.
 * next_deadline_ms reports when the next timed work is due, from the same timers that send_states
 * advances.
 */
#include <algorithm>
#include <optional>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/record.hpp"

namespace ravo {

namespace {

// Own and vehicle ClientState records go out at most this often.
constexpr std::uint64_t state_interval_ms = 50;

} // namespace

void ClientSession::step(std::uint64_t now) {
    if (state_ != SessionState::Active) {
        return;
    }
    send_states(now);
    render(now);
}

void ClientSession::send_states(std::uint64_t now) {
    if (state_ != SessionState::Active) {
        return;
    }
    if (now >= next_state_ms_) {
        Message own;
        own.type = message_type_id(MessageType::ClientState);
        own.session = welcome_.session;
        own.entity = welcome_.entity;
        own.control = welcome_.control;
        own.world_frame = welcome_.world_frame;
        own.frame_epoch = welcome_.frame_epoch;
        // Incremented before use, so each record carries a higher number than the one before it.
        own.sequence = ++state_sequence_;
        own.client_time_ms = elapsed_ms(start_ms_, now);
        // Motion time counts from activation, whereas client_time_ms counts from the session's
        // start.
        own.input = adapter_.motion_at(elapsed_ms(active_since_ms_, now));
        if (has_capability(welcome_.capabilities, Capability::Jumps)) {
            own.jump = adapter_.jump_requested() ? 1 : 0;
        }
        queue(own);
        // Counted from now, not from the old deadline, so a late call causes no burst of catch-up
        // records: due at 1000 but run at 1020, the next is due at 1070.
        next_state_ms_ = now + state_interval_ms;
    }
    if (vehicles_store_ && now >= next_vehicle_state_ms_) {
        ++vehicle_state_sequence_;
        const std::optional<Message> driven =
            vehicles_store_->drive(welcome_, vehicle_state_sequence_, elapsed_ms(start_ms_, now));
        if (driven) {
            queue(*driven);
        }
        // The timer moves on, and the sequence number is used up, even when drive returned nothing
        // to send. Otherwise next_deadline_ms would stay in the past while no vehicle is driven.
        next_vehicle_state_ms_ = now + state_interval_ms;
    }
}

void ClientSession::render(std::uint64_t now, bool replicas) {
    if (state_ != SessionState::Active) {
        return;
    }
    const double tick = render_clock_.advance_render_tick(now);
    // With replicas false only this drawing is skipped; the clock still advances and vehicles are
    // still drawn.
    if (replicas) {
        replicas_->render(tick);
    }
    if (vehicles_store_) {
        vehicles_store_->render(tick, now);
    }
}

std::uint64_t ClientSession::next_deadline_ms() const noexcept {
    std::uint64_t next = deadline_ms_;
    if (state_ == SessionState::Active) {
        next = std::min(next, next_state_ms_);
        if (vehicles_store_) {
            next = std::min(next, next_vehicle_state_ms_);
        }
    }
    return next;
}

bool ClientSession::drives_vehicle() const noexcept {
    if (!vehicles_store_) {
        return false;
    }
    for (const auto& entry : vehicles_store_->entries()) {
        if (entry.second.controlled) {
            return true;
        }
    }
    return false;
}

} // namespace ravo
