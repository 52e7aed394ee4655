/*
 * Maps elapsed milliseconds to a position, speed and heading through a chain of time legs tested
 * in ascending order, keeping no state.
 */
#include "client/world/gait_schedule.hpp"

namespace ravo {

GaitStep gait_at(std::uint64_t t) {
    // Every leg advances 10 units per second per unit of speed.
    auto since = [t](std::uint64_t start) { return static_cast<float>(t - start); };
    if (t < 2000) return {0.0f, 0.0f, 90.0f};
    // Each leg starts where the one before ended: 2000 ms at 0.0015 give 3.0, the next offset.
    if (t < 4000) return {since(2000) * 0.0015f, 0.15f, 90.0f};
    if (t < 6000) return {3.0f + since(4000) * 0.0025f, 0.25f, 90.0f};
    if (t < 7000) return {8.0f + since(6000) * 0.004f, 0.4f, 90.0f};
    if (t < 9000) return {12.0f, 0.0f, 90.0f};
    if (t < 10000) return {12.0f - since(9000) * 0.004f, -0.4f, -90.0f};
    if (t < 12000) return {8.0f - since(10000) * 0.0025f, -0.25f, -90.0f};
    if (t < 14000) return {3.0f - since(12000) * 0.0015f, -0.15f, -90.0f};
    return {0.0f, 0.0f, -90.0f};
}

} // namespace ravo
