#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/world/entity_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// The EntityUpdate records of one tick. Viewers whose grants call for the
// same extensions get the same bytes but for their session, so each
// entity's update is encoded once per tick and kind of grant, and each
// viewer's copy has its session written in. An update that carries a
// vehicle's control token (for its driver only) is encoded on its own.
class ViewRecords {
public:
    // Forgets the records kept: the next update of every entity is encoded
    // anew. `entities` bounds the slots used (the selector's copy size).
    void begin(std::uint64_t tick, std::uint64_t world_revision, std::size_t entities);

    // Writes the EntityUpdate of `entity` (slot `slot`, below the bound) at
    // `tick` for `audience` over `out`.
    void update(std::size_t slot, const Entity& entity, const RecordAudience& audience, std::uint64_t tick,
                std::string& out);

    // Whether begin was called for this tick and world state.
    bool current(std::uint64_t tick, std::uint64_t world_revision) const {
        return tick == tick_ && world_revision == revision_ && stamp_ != 0;
    }

private:
    static constexpr std::size_t variants = 8;  // shared world frame, player tags, jumps
    struct Slot {
        std::uint64_t stamp = 0;      // the tick's stamp when `encoded` is valid
        std::uint8_t encoded = 0;     // bit v: bytes[v] holds the update for variant v
        std::string bytes[variants];  // session 0
    };

    std::uint64_t tick_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t stamp_ = 0;
    std::vector<Slot> slots_;
    Message scratch_;
};

} // namespace ravo::server
