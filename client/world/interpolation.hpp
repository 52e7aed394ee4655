#pragma once

#include "shared/protocol/message/message.hpp"

namespace ravo {

// IEEE remainder of v by 360: the result lies in -180 to 180, so a heading
// difference wrapped with it always turns the short way round.
float wrap(float v);

// a + f * (b - a) with the exactness rules of std::lerp; extrapolates for
// f above 1.
float lerp(float a, float b, float f);

// Pose at fraction f of the way from a to b: position by lerp, heading by
// wrap(wrap(b - a) * f + a).
Pose lerp_pose(const Pose& a, const Pose& b, float f);

// Unit quaternion (w, x, y, z) in double precision.
struct Quaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Hamilton product a * b.
Quaternion multiply(const Quaternion& a, const Quaternion& b);

// Orientation Rz(-heading) * Rx(pitch) * Ry(roll), angles in degrees.
Quaternion orientation_quaternion(double heading, double pitch, double roll);

// Heading, pitch and roll in degrees of a unit quaternion.
struct Orientation {
    double heading = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
};
Orientation orientation_angles(const Quaternion& q);

// Spherical interpolation along the short arc, normalised; nearly parallel
// orientations are blended linearly.
Quaternion slerp(Quaternion a, const Quaternion& b, double f);

// Vehicle state between a and b at fraction f (clamped to 0..1) of a span
// lasting duration_s seconds: cubic Hermite position with the velocities as
// tangents, orientation by angles or, above 45 degrees of pitch or roll on
// either side, by quaternions; velocities and yaw rate by lerp.
VehicleState interpolate_vehicle(const VehicleState& a, const VehicleState& b, double f,
                                 double duration_s);

} // namespace ravo
