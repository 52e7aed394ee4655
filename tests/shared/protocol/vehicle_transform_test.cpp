/*
 * Checks the limits of a vehicle's state, once for the full transform and once for its motion
 * alone. Each table row changes one quantity of an otherwise zero state and says whether it is
 * valid. The ten numbers stand for x, y, heading, z, pitch, roll, three velocity components and
 * yaw rate. Position limits are exclusive, the others inclusive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/protocol/extensions/vehicle_transform.hpp"

namespace ravo {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The next float upwards, the smallest possible step past a limit: above(360) is about 360.00003.
float above(float v) { return std::nextafter(v, inf); }
// For a negative limit this is the step outwards, as in below(-180).
float below(float v) { return std::nextafter(v, -inf); }

TEST(VehicleTransformValid, EachValueAtItsLimits) {
    struct Case {
        const char* name;
        VehicleState state;
        bool valid;
    };
    // Velocity is limited by its length: (600, 800, 0) gives exactly 1000, while (1000, 1, 0) is
    // just over. The components of 3e38 are finite, but their squares overflow a float, and the
    // result still has to be refused.
    const Case cases[] = {
        {"all zero", {}, true},
        {"x just below 10000000", {below(1e7f), 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"x of 10000000", {1e7f, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"y of -10000000", {0, -1e7f, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"z of 10000000", {0, 0, 0, 1e7f, 0, 0, 0, 0, 0, 0}, false},
        {"NaN x", {nan, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"heading 360", {0, 0, 360, 0, 0, 0, 0, 0, 0, 0}, true},
        {"heading -360", {0, 0, -360, 0, 0, 0, 0, 0, 0, 0}, true},
        {"heading above 360", {0, 0, above(360), 0, 0, 0, 0, 0, 0, 0}, false},
        {"infinite heading", {0, 0, inf, 0, 0, 0, 0, 0, 0, 0}, false},
        {"pitch 180", {0, 0, 0, 0, 180, 0, 0, 0, 0, 0}, true},
        {"pitch above 180", {0, 0, 0, 0, above(180), 0, 0, 0, 0, 0}, false},
        {"roll -180", {0, 0, 0, 0, 0, -180, 0, 0, 0, 0}, true},
        {"roll below -180", {0, 0, 0, 0, 0, below(-180), 0, 0, 0, 0}, false},
        {"NaN roll", {0, 0, 0, 0, 0, nan, 0, 0, 0, 0}, false},
        {"velocity (600, 800, 0)", {0, 0, 0, 0, 0, 0, 600, 800, 0, 0}, true},
        {"velocity (0, -600, -800)", {0, 0, 0, 0, 0, 0, 0, -600, -800, 0}, true},
        {"velocity just above 1000", {0, 0, 0, 0, 0, 0, 600, above(800), 0, 0}, false},
        {"velocity (1000, 1, 0)", {0, 0, 0, 0, 0, 0, 1000, 1, 0, 0}, false},
        {"huge velocity components", {0, 0, 0, 0, 0, 0, 3e38f, 3e38f, 0, 0}, false},
        {"infinite vz", {0, 0, 0, 0, 0, 0, 0, 0, -inf, 0}, false},
        {"yaw rate 720", {0, 0, 0, 0, 0, 0, 0, 0, 0, 720}, true},
        {"yaw rate above -720", {0, 0, 0, 0, 0, 0, 0, 0, 0, below(-720)}, false},
        {"NaN yaw rate", {0, 0, 0, 0, 0, 0, 0, 0, 0, nan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vehicle_transform_valid(c.state), c.valid);
    }
}

TEST(VehicleMotionValid, IgnoresPosition) {
    // Heading counts as position here, since infinity is accepted in its place. The motion values
    // all sit exactly on their limits.
    EXPECT_TRUE(vehicle_motion_valid({nan, 1e9f, inf, 1e8f, 180, -180, 600, 800, 0, 720}));
    EXPECT_FALSE(vehicle_motion_valid({0, 0, 0, 0, 181, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace ravo
