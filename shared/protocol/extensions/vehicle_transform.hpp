#pragma once

#include "shared/protocol/message/message.hpp"

namespace ravo {

// True when the motion values of a vehicle state are in range: pitch and
// roll finite with |value| <= 180, velocity components finite with a vector
// length <= 1000, yaw rate finite with |value| <= 720.
bool vehicle_motion_valid(const VehicleState& t) noexcept;

// True when every value is in range: the motion values as above, x, y, z
// finite with |value| < 10000000, heading finite with |value| <= 360.
bool vehicle_transform_valid(const VehicleState& t) noexcept;

} // namespace ravo
