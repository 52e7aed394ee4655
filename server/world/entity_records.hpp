#pragma once

#include <cstdint>

#include "shared/protocol/message/message.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// What a receiving session was granted, which decides the extensions of
// the entity records it is sent.
struct RecordAudience {
    std::uint64_t session = 0;
    std::uint64_t granted = 0;       // capability bits of its Welcome
    std::uint64_t world_frame = 0;   // 0 without the shared world frame
    std::uint64_t frame_epoch = 0;
    std::uint64_t player = 0;        // the receiving player (vehicle control)
};

// Fills `out` with an EntityEnter or EntityUpdate of `entity` at `tick` for
// `audience`: the spatial extension only with a shared world frame, the tag
// only with player tags, the jump only with jumps (updates), the vehicle
// transform and identity (enters) for vehicles, and the vehicle's control
// token only for the player driving it.
void make_entity_record(Message& out, MessageType type, const Entity& entity,
                        const RecordAudience& audience, std::uint64_t tick);

// Fills `out` with an EntityRetireA (left the view) or EntityRetireB (gone
// from the world) of `entity` at `generation`.
void make_retire_record(Message& out, MessageType type, std::uint64_t session,
                        std::uint64_t entity, std::uint64_t generation);

} // namespace ravo::server
