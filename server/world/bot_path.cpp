/*
 * Gives each bot a circle derived from its number alone and computes its pose directly from the
 * elapsed time, so no state is carried between ticks.
 */
#include "server/world/bot_path.hpp"

#include <cmath>

namespace ravo::server {

// Bot 7 gets centre (0, 35), radius 6 and speed 3, hence -0.5 radians per second as its number is
// odd.
BotPath bot_path_for(std::uint32_t index) {
    BotPath path;
    path.center_x = -30.0f + 15.0f * static_cast<float>(index % 5);
    path.center_y = 20.0f + 15.0f * static_cast<float>((index / 5) % 20);
    path.radius = 4.0f + 2.0f * static_cast<float>(index % 3);
    const float speed = 2.0f + static_cast<float>(index % 3);
    path.angular_speed = speed / path.radius * ((index % 2) == 0 ? 1.0f : -1.0f);
    path.phase = 0.7f * static_cast<float>(index);
    return path;
}

Pose bot_pose(const BotPath& path, double seconds) {
    const double angle = path.phase + path.angular_speed * seconds;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Pose pose;
    pose.x = static_cast<float>(path.center_x + path.radius * c);
    pose.y = static_cast<float>(path.center_y + path.radius * s);
    // Velocity along the circle: r * w * (-sin, cos); heading 0 is +y, 90 is +x.
    const double vx = -s * path.angular_speed;
    // The radius is left out because atan2 needs only the direction; the sign of angular_speed
    // must stay, as it reverses the heading.
    const double vy = c * path.angular_speed;
    pose.heading = static_cast<float>(std::atan2(vx, vy) * 180.0 / 3.14159265358979323846);
    pose.z = 0.0f;
    return pose;
}

} // namespace ravo::server
