/*
 * Pins the angle and vehicle interpolation maths to worked values, in degrees. It goes from the
 * parts to the whole: wrap, lerp, the conversion between angles and quaternions, and slerp are
 * checked first, and interpolate_vehicle is then compared with results composed from those same
 * functions. Comparisons are exact where a result must equal an input and allow a tolerance where
 * it passes through trigonometry.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/world/interpolation.hpp"

namespace ravo {
namespace {

// Values already within -180 to 180 stay as they are, both ends included, so 180 and -180 are kept
// apart; 540 lies outside and comes out as -180.
TEST(Wrap, Table) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0, 0}, {179, 179}, {181, -179}, {-181, 179}, {360, 0}, {-340, 20},
                          {350, -10}, {540, -180}, {180, 180}, {-180, -180}, {720.5f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_FLOAT_EQ(wrap(c.in), c.out);
    }
}

TEST(Lerp, ExactAtEndsAndExtrapolates) {
    // Compared exactly because computing a + (b - a) * f can miss b by a rounding step at f = 1.
    EXPECT_EQ(lerp(0.1f, 0.7f, 1.0f), 0.7f);
    EXPECT_EQ(lerp(0.1f, 0.7f, 0.0f), 0.1f);
    EXPECT_FLOAT_EQ(lerp(10.0f, 12.0f, 2.5f), 15.0f);
}

TEST(Quaternion, AnglesRoundTrip) {
    struct Case {
        double heading, pitch, roll;
    };
    // Pitch stays short of 90 and the other angles within 180, where an orientation has just one
    // set of angles, so the same numbers must come back.
    const Case cases[] = {{0, 0, 0},   {90, 0, 0},    {-135, 0, 0}, {30, 50, 0},  {30, -60, 0},
                          {10, 20, 70}, {-170, 45, -30}, {120, -80, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heading << " " << c.pitch << " " << c.roll);
        const Orientation o = orientation_angles(orientation_quaternion(c.heading, c.pitch, c.roll));
        EXPECT_NEAR(o.heading, c.heading, 1e-9);
        EXPECT_NEAR(o.pitch, c.pitch, 1e-9);
        EXPECT_NEAR(o.roll, c.roll, 1e-9);
    }
}

TEST(Quaternion, StraightUpFoldsRollIntoHeading) {
    // At a pitch of 90 heading and roll turn about the same axis.
    const Orientation o = orientation_angles(orientation_quaternion(30, 90, 0));
    EXPECT_NEAR(o.pitch, 90.0, 1e-6);
    EXPECT_NEAR(o.heading, 30.0, 1e-6);
    EXPECT_EQ(o.roll, 0.0);
    const Orientation down = orientation_angles(orientation_quaternion(-40, -90, 0));
    EXPECT_NEAR(down.pitch, -90.0, 1e-6);
    EXPECT_NEAR(down.heading, -40.0, 1e-6);
}

TEST(Quaternion, SlerpAlongOneAxisIsLinearAndShort) {
    // 170 to -150 is 40 degrees the short way, through 180.
    const Quaternion a = orientation_quaternion(170, 0, 0);
    const Quaternion b = orientation_quaternion(-150, 0, 0);
    // 170 + 20 = 190, which wraps to -170; the long way round would give 10.
    EXPECT_NEAR(orientation_angles(slerp(a, b, 0.5)).heading, -170.0, 1e-9);
    EXPECT_NEAR(orientation_angles(slerp(a, b, 0.75)).heading, -160.0, 1e-9);
    // Nearly parallel orientations take the linear branch.
    const Quaternion c = orientation_quaternion(10.0, 0, 0);
    const Quaternion d = orientation_quaternion(10.5, 0, 0);
    EXPECT_NEAR(orientation_angles(slerp(c, d, 0.5)).heading, 10.25, 1e-6);
}

VehicleState orientation(float heading, float pitch, float roll) {
    VehicleState s;
    s.heading = heading;
    s.pitch = pitch;
    s.roll = roll;
    return s;
}

TEST(InterpolateVehicle, HermitePositionAndLerpedMotion) {
    VehicleState a;
    a.x = 0;
    a.vx = 10;
    a.yaw_rate = 4;
    VehicleState b;
    b.x = 5;
    b.vx = 10;
    b.vy = 2;
    b.yaw_rate = 8;
    // Half way through 0.2 s: 0.5 * 0 + 0.025 * 10 + 0.5 * 5 - 0.025 * 10.
    const VehicleState mid = interpolate_vehicle(a, b, 0.5, 0.2);
    EXPECT_FLOAT_EQ(mid.x, 2.5f);
    EXPECT_FLOAT_EQ(mid.vy, 1.0f);
    EXPECT_FLOAT_EQ(mid.yaw_rate, 6.0f);
    // f is clamped to 0..1.
    EXPECT_EQ(interpolate_vehicle(a, b, 1.7, 0.2).x, 5.0f);
    EXPECT_EQ(interpolate_vehicle(a, b, -1.0, 0.2).x, 0.0f);
    // Velocities bend the path: at a quarter with a fast start.
    b.vx = 0;
    a.vx = 50;
    // The curve gives 0.140625 * 0.2 * 50 + 0.15625 * 5 = 2.1875 here, against 1.25 on a straight
    // line.
    EXPECT_GT(interpolate_vehicle(a, b, 0.25, 0.2).x, 5.0f * 0.25f);
}

TEST(InterpolateVehicle, OrientationPath) {
    struct Case {
        const char* name;
        VehicleState a, b;
        double f;
        bool quaternion;
    };
    // The pitch limit is 45 degrees, itself still on the angle path, and one steep state of the
    // two is enough to switch to quaternions.
    const Case cases[] = {
        {"level 350 to 10 passes 0", orientation(350, 0, 0), orientation(10, 0, 0), 0.5, false},
        {"pitch 40 on both uses angles", orientation(0, 40, 0), orientation(90, 40, 10), 0.5, false},
        {"pitch exactly 45 uses angles", orientation(0, 45, 0), orientation(90, -45, 0), 0.3, false},
        {"pitch 50 on the first", orientation(0, 50, 0), orientation(90, 10, 0), 0.5, true},
        {"pitch -50 on the second", orientation(0, 10, 0), orientation(90, -50, 0), 0.5, true},
        {"roll 60 on the second", orientation(0, 0, 0), orientation(90, 0, 60), 0.4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VehicleState s = interpolate_vehicle(c.a, c.b, c.f, 0.1);
        const float f = static_cast<float>(c.f);
        // Turns the short way: for 350 to 10 at 0.5, wrap(-340) is 20, half of that is 10, and 360
        // wraps to 0.
        auto by_angles = [f](float x, float y) { return wrap(wrap(y - x) * f + x); };
        const Orientation q = orientation_angles(slerp(orientation_quaternion(c.a.heading, c.a.pitch, c.a.roll),
                                                       orientation_quaternion(c.b.heading, c.b.pitch, c.b.roll), c.f));
        if (c.quaternion) {
            EXPECT_FLOAT_EQ(s.heading, static_cast<float>(q.heading));
            EXPECT_FLOAT_EQ(s.pitch, static_cast<float>(q.pitch));
            EXPECT_FLOAT_EQ(s.roll, static_cast<float>(q.roll));
            // Guards the case itself: if both paths agreed here, the checks above would pass
            // whichever one was taken.
            EXPECT_GT(std::fabs(s.heading - by_angles(c.a.heading, c.b.heading)) +
                          std::fabs(s.pitch - by_angles(c.a.pitch, c.b.pitch)) +
                          std::fabs(s.roll - by_angles(c.a.roll, c.b.roll)),
                      0.1f);
        } else {
            EXPECT_FLOAT_EQ(s.heading, by_angles(c.a.heading, c.b.heading));
            EXPECT_FLOAT_EQ(s.pitch, by_angles(c.a.pitch, c.b.pitch));
            EXPECT_FLOAT_EQ(s.roll, by_angles(c.a.roll, c.b.roll));
        }
    }
    // Repeats the first case against a plain number, since by_angles is itself a formula and could
    // share a mistake with the function under test.
    EXPECT_NEAR(interpolate_vehicle(orientation(350, 0, 0), orientation(10, 0, 0), 0.5, 0.1).heading, 0.0f, 1e-5);
}

TEST(InterpolateVehicle, QuaternionEndsMatchTheInputs) {
    // The pitch of 60 puts the pair on the quaternion path, where the end values may pick up
    // rounding from the conversion there and back; hence a tolerance.
    const VehicleState a = orientation(20, 60, -10);
    const VehicleState b = orientation(-100, 30, 15);
    for (double f : {0.0, 1.0}) {
        SCOPED_TRACE(f);
        const VehicleState s = interpolate_vehicle(a, b, f, 0.1);
        const VehicleState& end = f == 0.0 ? a : b;
        EXPECT_NEAR(s.heading, end.heading, 1e-4);
        EXPECT_NEAR(s.pitch, end.pitch, 1e-4);
        EXPECT_NEAR(s.roll, end.roll, 1e-4);
    }
}

} // namespace
} // namespace ravo
