/*
 * Checks and applies the server's records once a Welcome is accepted. Entity enters are held until
 * the baseline ends; after that come activation, results, notices and live entity records. The
 * state moves from AwaitingBaseline through AwaitingActivation to Active, and a record that does
 * not fit the current state throws. Entity records end up in the vehicle store or the replicas,
 * and each live one also feeds the render clock and renews the silence deadline.
 */
#include <stdexcept>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/message_kind.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/entity_record.hpp"

namespace ravo {

namespace {

[[noreturn]] void unexpected_record() {
    throw std::runtime_error("unexpected server record");
}

} // namespace

// What every record must satisfy once the Welcome is accepted: this session,
// this world frame, and only extensions that were negotiated.
template <typename Record>
void ClientSession::check_common(const Record& message) const {
    const std::uint64_t granted = welcome_.capabilities;
    if (message.session != welcome_.session) {
        throw std::runtime_error("wrong epoch");
    }
    // World frame, epoch and player tag are tested only on entity records; for other types these
    // fields are not looked at.
    const bool entity_state = is_entity_record(message);
    if (entity_state && (message.world_frame != welcome_.world_frame ||
                         message.frame_epoch != welcome_.frame_epoch)) {
        throw std::runtime_error("snapshot belongs to another world frame");
    }
    if (entity_state && (message.player != 0 || !message.player_tag.empty()) &&
        !has_capability(granted, Capability::PlayerTags)) {
        throw ProtocolError("unnegotiated player tag");
    }
    if (message.jump != 0 && !has_capability(granted, Capability::Jumps)) {
        throw ProtocolError("unnegotiated jump");
    }
    // The store's existence stands for the grant, since accept_welcome builds it only when
    // Vehicles was granted. Any one of the three vehicle fields is enough to fail without it.
    if ((message.has_vehicle_transform || message.vehicle_spawn_generation != 0 ||
         message.vehicle_control != 0) &&
        !vehicles_store_) {
        throw ProtocolError("unnegotiated vehicle");
    }
}

// The template is defined in this source file, so other sources can link to the Message version
// only through this instantiation. The EntityRecord version comes from its use in
// apply_usual_entity.
template void ClientSession::check_common<Message>(const Message&) const;

// Awaiting the baseline: entity enters are held until the baseline ends, then applied as
// one batch and acknowledged.
void ClientSession::apply_baseline_record(const Message& message, std::uint64_t now) {
    if (is_type(message, MessageType::EntityEnter)) {
        // Tested before the push, so baseline_ holds at most max_baseline_entities records and one
        // enter more throws.
        if (baseline_.size() >= max_baseline_entities) {
            throw std::runtime_error("invalid baseline");
        }
        baseline_.push_back(message);
        return;
    }
    if (!is_type(message, MessageType::BaselineEnd)) {
        throw std::runtime_error("invalid baseline");
    }
    // Routed in arrival order, so when two held records name the same entity the later one is
    // applied last.
    for (const Message& held : baseline_) {
        route(held);
    }
    baseline_.clear();
    render_clock_.set_latest_tick(message.tick, now);
    // The acknowledgement is the BaselineEnd itself with only the type changed, so its session and
    // tick go back as they were received.
    Message ack = message;
    ack.type = message_type_id(MessageType::BaselineAck);
    queue(ack);
    state_ = SessionState::AwaitingActivation;
}

// Awaiting activation and active: activation, results and notices, and live
// entity records.
void ClientSession::apply_joined_record(const Message& message, std::uint64_t now) {
    const std::uint64_t granted = welcome_.capabilities;
    switch (static_cast<MessageType>(message.type)) {
    case MessageType::SessionActive: {
        // Accepted only once per join: a second SessionActive finds the state Active and throws.
        if (state_ != SessionState::AwaitingActivation) {
            unexpected_record();
        }
        state_ = SessionState::Active;
        // The run duration and the simulated reload in SessionTurn are both counted from this
        // time.
        active_since_ms_ = now;
        if (on_active) {
            ActiveEvent event;
            event.session = message.session;
            event.entity = welcome_.entity;
            event.player = welcome_.player;
            event.frame = welcome_.world_frame;
            event.epoch = welcome_.frame_epoch;
            event.awaiting_world = has_capability(granted, Capability::WorldReadiness);
            event.join_ms = elapsed_ms(start_ms_, now);
            on_active(event);
        }
        return;
    }
    // Content and voice records have no effect here beyond the check that their capability was
    // granted.
    case MessageType::ContentChunk:
        if (!has_capability(granted, Capability::Content)) {
            throw ProtocolError("unnegotiated content");
        }
        return;
    case MessageType::VoiceRelay:
    case MessageType::VoiceState:
        if (!has_capability(granted, Capability::Voice)) {
            throw ProtocolError("unnegotiated voice");
        }
        return;
    case MessageType::Result:
    case MessageType::Notice:
        if (state_ != SessionState::Active || !has_capability(granted, Capability::Gameplay)) {
            unexpected_record();
        }
        if (on_message) {
            on_message(message, now);
        }
        // Results and notices count as signs of life just as entity records do, so a server that
        // only answers commands is not taken for silent.
        deadline_ms_ = now + silence_limit_ms;
        return;
    case MessageType::EntityEnter:
    case MessageType::EntityUpdate:
    case MessageType::EntityRetireA:
    case MessageType::EntityRetireB:
        // No state is tested here, so live entity records are also taken while activation is still
        // awaited.
        route(message);
        note_entity_record(message.tick, is_entity_record(message), now);
        return;
    default:
        unexpected_record();
    }
}

// Returns false with nothing changed when the vehicle store knows the entity, which leaves the
// record to the caller. Otherwise it is checked before it is applied, so a record of another
// session or world frame throws without reaching the replicas.
bool ClientSession::apply_usual_entity(const EntityRecord& record, std::uint64_t now) {
    if (vehicles_store_ && vehicles_store_->contains(record.entity)) return false;
    check_common(record);
    replicas_->apply(record);
    note_entity_record(record.tick, true, now);
    return true;
}

void ClientSession::note_entity_record(std::uint64_t tick, bool entity_state, std::uint64_t now) {
    render_clock_.note_latest_tick(tick, now);
    // Tick 0 and records without entity state are not observed as samples, though they still count
    // for the latest tick and the deadline.
    if (tick != 0 && entity_state) {
        render_clock_.observe_tick(tick, now);
    }
    deadline_ms_ = now + silence_limit_ms;
}

// Vehicles go to the vehicle store (by their transform, or because the
// store already knows the entity); everything else, the own avatar
// included, goes to the replicas.
void ClientSession::route(const Message& message) {
    if (vehicles_store_ &&
        (message.has_vehicle_transform || vehicles_store_->contains(message.entity))) {
        vehicles_store_->apply(message);
        return;
    }
    replicas_->apply(message);
}

} // namespace ravo
