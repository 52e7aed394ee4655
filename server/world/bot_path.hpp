#pragma once

#include <cstdint>

#include "shared/protocol/message/message.hpp"

namespace ravo::server {

// A bot walks a circle at a steady pace, facing where it goes.
struct BotPath {
    float center_x = 0.0f;
    float center_y = 0.0f;
    float radius = 5.0f;
    float angular_speed = 0.5f;  // radians per second; negative turns clockwise
    float phase = 0.0f;          // radians at time 0
};

// The path of bot number `index` (0-based): circles of 4 to 8 units around
// centres on a grid north of the origin, 2 to 4 units per second, every
// second bot turning the other way.
BotPath bot_path_for(std::uint32_t index);

// The bot's pose `seconds` after the world started.
Pose bot_pose(const BotPath& path, double seconds);

} // namespace ravo::server
