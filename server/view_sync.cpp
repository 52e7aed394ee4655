// Keeping each client's picture of the world in step: the baseline when it
// joins, then on every tick retirements first (so that a client never holds
// more replicas than it may), enters, and an update of every entity it sees.

#include <cstdint>

#include "server/capability.hpp"
#include "server/server.hpp"
#include "shared/protocol/limits.hpp"

namespace ravo::server {
namespace {

// Updates are keyed by entity, so that a slow reader's queue holds only the
// newest update of each entity; enters, retirements and relocations are
// never replaced.
std::uint64_t update_key(std::uint64_t entity) {
    return entity;
}

} // namespace

RecordAudience Server::audience(const Peer& peer) const {
    RecordAudience audience;
    audience.session = peer.session;
    audience.granted = peer.granted;
    audience.player = peer.record.player;
    if (has_capability(peer.granted, Capability::SharedWorldFrame)) {
        audience.world_frame = world_.frame();
        audience.frame_epoch = world_.epoch();
    }
    return audience;
}

void Server::send_baseline(Peer& peer) {
    const RecordAudience to = audience(peer);
    const bool vehicles = has_capability(peer.granted, Capability::Vehicles);
    selector_.select(world_, peer.record.entity, peer.record.player, vehicles, peer.known, desired_);
    const std::uint64_t tick = world_.tick();
    peer.known.clear();
    std::size_t sent = 0;
    for (std::uint64_t id : desired_) {
        if (sent == max_baseline_entities) {
            break;  // the rest enter with the first tick after the baseline
        }
        const Entity* e = selector_.entity(world_, id);
        make_entity_record(scratch_, MessageType::EntityEnter, *e, to, tick);
        if (!send(peer, scratch_)) {
            return;
        }
        peer.known[id] = e->generation;
        ++sent;
    }
    Message end;
    end.type = message_type_id(MessageType::BaselineEnd);
    end.session = peer.session;
    end.tick = tick;
    if (send(peer, end)) {
        peer.baseline_tick = tick;
        peer.synced = true;
    }
}

void Server::sync_view(Peer& peer) {
    const RecordAudience to = audience(peer);
    const bool vehicles = has_capability(peer.granted, Capability::Vehicles);
    const std::uint64_t tick = world_.tick();
    selector_.select(world_, peer.record.entity, peer.record.player, vehicles, peer.known, desired_);
    selector_.diff(world_, peer.known, desired_, diff_);
    for (const auto& [id, generation] : diff_.retire_world) {
        make_retire_record(scratch_, MessageType::EntityRetireB, peer.session, id, generation);
        if (!send(peer, scratch_)) {
            return;
        }
        peer.known.erase(id);
    }
    for (const auto& [id, generation] : diff_.retire_view) {
        make_retire_record(scratch_, MessageType::EntityRetireA, peer.session, id, generation);
        if (!send(peer, scratch_)) {
            return;
        }
        peer.known.erase(id);
    }
    for (std::size_t i = 0; i < diff_.enter.size(); ++i) {
        const std::uint64_t id = diff_.enter[i];
        const Entity* e = diff_.enter_entities[i];
        make_entity_record(scratch_, MessageType::EntityEnter, *e, to, tick);
        if (!send(peer, scratch_)) {
            return;
        }
        peer.known[id] = e->generation;
    }
    for (std::size_t i = 0; i < diff_.update.size(); ++i) {
        const std::uint64_t id = diff_.update[i];
        const Entity* e = diff_.update_entities[i];
        make_entity_record(scratch_, MessageType::EntityUpdate, *e, to, tick);
        if (!send(peer, scratch_, e->relocated ? 0 : update_key(id))) {
            return;
        }
    }
}

} // namespace ravo::server
