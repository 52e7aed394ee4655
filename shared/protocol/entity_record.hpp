#pragma once

#include <cstdint>
#include <string_view>

#include "shared/protocol/message/message.hpp"

namespace ravo {

// The fields of an entity record (EntityEnter, EntityUpdate) of the layout
// every sender of this codebase gives it, under the message's names, for a
// store that keeps them without a whole Message: decode_usual_entity fills
// it. The player tag is a view into the record.
struct EntityRecord {
    std::uint8_t type = 0;
    std::uint64_t session = 0;
    std::uint64_t entity = 0;
    std::uint64_t generation = 0;
    std::uint64_t tick = 0;
    std::uint64_t relocated = 0;
    std::uint64_t world_frame = 0;
    std::uint64_t frame_epoch = 0;
    std::uint64_t player = 0;
    std::uint64_t jump = 0;
    Pose pose{};
    std::string_view player_tag;
    // What such a record never carries (the vehicle extensions).
    static constexpr bool has_vehicle_transform = false;
    static constexpr std::uint64_t vehicle_spawn_generation = 0;
    static constexpr std::uint64_t vehicle_control = 0;
};

inline bool is_type(const EntityRecord& r, MessageType type) noexcept {
    return r.type == message_type_id(type);
}
inline bool is_entity_record(const EntityRecord&) noexcept { return true; }
inline bool is_entity_retire(const EntityRecord&) noexcept { return false; }

} // namespace ravo
