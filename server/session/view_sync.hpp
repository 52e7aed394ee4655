#pragma once

#include <cstdint>
#include <vector>

#include "shared/protocol/message/message.hpp"
#include "server/session/outgoing_record.hpp"
#include "server/world/entity_records.hpp"
#include "server/world/known_entities.hpp"
#include "server/world/view.hpp"
#include "server/world/view_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// Who a view is for: the own avatar and player, whether vehicles are
// replicated to it, and how its records are written.
struct Viewer {
    std::uint64_t entity = 0;
    std::uint64_t player = 0;
    bool vehicles = false;
    RecordAudience audience;
};

// Keeps one client's picture of the world in step: what it knows (each
// entity with the generation it was told), the baseline when it joins, and
// on every tick retirements first (so that a client never holds more
// replicas than it may), then enters, then an update of every entity it
// sees. It owns its own working space, so a tick allocates nothing once
// the view has grown to its size.
class ViewSync {
public:
    ViewSync(ViewSelector& selector, ViewRecords& records) : selector_(selector), records_(records) {}

    // Forgets what the client knew and queues the EntityEnter records of its
    // baseline (at most `limit`; the rest enter with the next tick).
    void baseline(const World& world, const Viewer& viewer, std::size_t limit, std::vector<OutgoingRecord>& out);
    // Queues the records of one tick; returns how many.
    std::size_t sync(const World& world, const Viewer& viewer, std::vector<OutgoingRecord>& out);

    const KnownEntities& known() const { return known_; }

private:
    void queue(std::vector<OutgoingRecord>& out) const;

    ViewSelector& selector_;
    ViewRecords& records_;                    // the updates of the tick, shared by every viewer
    KnownEntities known_;                     // what the client has been told
    std::vector<std::uint64_t> desired_;
    ViewDiff diff_;
    Message record_;                          // the record being written
};

} // namespace ravo::server
