/*
 * Decides whether a vehicle's numbers are finite and in range; the transform check covers place
 * and heading, then relies on the motion check for the rest.
 */
#include "shared/protocol/extensions/vehicle_transform.hpp"

#include <cmath>

namespace ravo {

namespace {

bool finite_within(float value, float limit) noexcept {
    return std::isfinite(value) && std::fabs(value) <= limit;
}

bool finite_below(float value, float limit) noexcept {
    return std::isfinite(value) && std::fabs(value) < limit;
}

} // namespace

bool vehicle_motion_valid(const VehicleState& t) noexcept {
    if (!finite_within(t.pitch, 180.0f) || !finite_within(t.roll, 180.0f)) return false;
    if (!std::isfinite(t.vx) || !std::isfinite(t.vy) || !std::isfinite(t.vz)) return false;
    // Squared as double: a float of 1e20 would overflow to infinity when squared.
    const double vx = t.vx;
    const double vy = t.vy;
    const double vz = t.vz;
    // The limit is on the length, inclusive: (600, 800, 0) gives 1000 and passes.
    if (!(std::sqrt(vx * vx + vy * vy + vz * vz) <= 1000.0)) return false;
    return finite_within(t.yaw_rate, 720.0f);
}

bool vehicle_transform_valid(const VehicleState& t) noexcept {
    return finite_below(t.x, 10000000.0f) && finite_below(t.y, 10000000.0f) &&
           finite_below(t.z, 10000000.0f) && finite_within(t.heading, 360.0f) &&
           vehicle_motion_valid(t);
}

} // namespace ravo
