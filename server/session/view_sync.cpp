#include "server/session/view_sync.hpp"

#include <string>
#include <utility>

#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/record.hpp"

namespace ravo::server {
namespace {

// Updates are keyed by entity, so that a slow reader's queue holds only the
// newest update of each entity; enters, retirements and relocations are
// never replaced.
std::uint64_t update_key(std::uint64_t entity) {
    return entity;
}

} // namespace

void ViewSync::queue(std::vector<OutgoingRecord>& out) const {
    out.push_back(OutgoingRecord{encode_record(record_), {}, 0});
}

void ViewSync::baseline(const World& world, const Viewer& viewer, std::size_t limit,
                        std::vector<OutgoingRecord>& out) {
    selector_.select(world, viewer.entity, viewer.player, viewer.vehicles, known_, desired_);
    const std::uint64_t tick = world.tick();
    known_.clear();
    std::size_t sent = 0;
    for (std::uint64_t id : desired_) {
        if (sent == limit) {
            break;
        }
        const Entity* e = selector_.entity(world, id);
        make_entity_record(record_, MessageType::EntityEnter, *e, viewer.audience, tick);
        queue(out);
        known_[id] = e->generation;
        ++sent;
    }
}

std::size_t ViewSync::sync(const World& world, const Viewer& viewer, std::vector<OutgoingRecord>& out) {
    const std::size_t before = out.size();
    const std::uint64_t tick = world.tick();
    const std::uint64_t session = viewer.audience.session;
    selector_.select(world, viewer.entity, viewer.player, viewer.vehicles, known_, desired_);
    selector_.diff(world, known_, desired_, diff_);
    for (const auto& [id, generation] : diff_.retire_world) {
        make_retire_record(record_, MessageType::EntityRetireB, session, id, generation);
        queue(out);
        known_.erase(id);
    }
    for (const auto& [id, generation] : diff_.retire_view) {
        make_retire_record(record_, MessageType::EntityRetireA, session, id, generation);
        queue(out);
        known_.erase(id);
    }
    for (std::size_t i = 0; i < diff_.enter.size(); ++i) {
        const Entity* e = diff_.enter_entities[i];
        make_entity_record(record_, MessageType::EntityEnter, *e, viewer.audience, tick);
        queue(out);
        known_[diff_.enter[i]] = e->generation;
    }
    if (!records_.current(tick, world.revision())) {
        records_.begin(tick, world.revision(), selector_.copied());
    }
    // An update shared with other viewers is this viewer's head (type byte
    // and session) and the rest of the tick's record, pointed at. What the
    // copy tells of each entity decides its key and whether its update is
    // the viewer's alone, so the entity itself is read only to encode it.
    char head[ViewRecords::head_size];
    head[0] = static_cast<char>(message_type_id(MessageType::EntityUpdate));
    store_little_endian<std::uint64_t>(head + 1, session);
    const std::uint64_t player = viewer.audience.player;
    for (std::size_t i = 0; i < diff_.update.size(); ++i) {
        const std::uint64_t key = diff_.update_relocated[i] != 0 ? 0 : update_key(diff_.update[i]);
        const bool alone = player != 0 && diff_.update_drivers[i] == player;
        std::string own;
        const std::string_view shared =
            records_.shared_update(diff_.update_slots[i], *diff_.update_entities[i], viewer.audience, tick, alone, own);
        if (shared.empty()) {
            out.push_back(OutgoingRecord{std::move(own), {}, key});
            continue;
        }
        out.push_back(OutgoingRecord{std::string(head, sizeof head), shared.substr(ViewRecords::head_size), key});
    }
    return out.size() - before;
}

} // namespace ravo::server
