/*
 * Blends poses and vehicle states between two snapshots, keeping no state of its own. Avatar poses
 * follow a straight line with a wrapped heading, while vehicles follow a cubic curve shaped by
 * their velocities. Vehicle angles are blended one by one until either end is steep; then they
 * become quaternions, are slerped and turned back into angles. The two conversions must therefore
 * agree on axis order and signs.
 */
#include "client/world/interpolation.hpp"

#include <algorithm>
#include <cmath>

namespace ravo {
namespace {

// Pi / 360 rather than pi / 180, because a quaternion holds the sine and cosine of half the angle.
constexpr double half_angle_per_degree = 3.14159265358979323846 / 360.0;
constexpr double degrees_per_radian = 57.29577951308232;

bool steep(const VehicleState& s) {
    return std::fabs(s.pitch) > 45.0f || std::fabs(s.roll) > 45.0f;
}

// Going from 170 to -170 at 0.75, the difference -340 wraps to 20, the sum is 185 and the outer
// wrap makes it -175.
float wrap_lerp(float a, float b, float f) {
    return wrap(wrap(b - a) * f + a);
}

} // namespace

float wrap(float v) {
    // The remainder of a value already within [-180, 180] is the value
    // itself; most headings are, so the division is skipped for them.
    if (v >= -180.0f && v <= 180.0f) {
        return v;
    }
    return std::remainder(v, 360.0f);
}

float lerp(float a, float b, float f) {
    return std::lerp(a, b, f);
}

Pose lerp_pose(const Pose& a, const Pose& b, float f) {
    Pose p;
    p.x = lerp(a.x, b.x, f);
    p.y = lerp(a.y, b.y, f);
    p.z = lerp(a.z, b.z, f);
    p.heading = wrap_lerp(a.heading, b.heading, f);
    return p;
}

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return Quaternion{
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
    };
}

Quaternion orientation_quaternion(double heading, double pitch, double roll) {
    // Heading runs against the positive turn about z, hence the minus: heading 90 turns +y onto
    // +x.
    const double h = -heading * half_angle_per_degree;
    const double p = pitch * half_angle_per_degree;
    const double r = roll * half_angle_per_degree;
    const Quaternion rz{std::cos(h), 0.0, 0.0, std::sin(h)};
    const Quaternion rx{std::cos(p), std::sin(p), 0.0, 0.0};
    const Quaternion ry{std::cos(r), 0.0, std::sin(r), 0.0};
    return multiply(multiply(rz, rx), ry);
}

Orientation orientation_angles(const Quaternion& q) {
    const double w = q.w;
    const double x = q.x;
    const double y = q.y;
    const double z = q.z;
    Orientation o;
    const double s = 2.0 * (z * y + x * w);
    // Rounding can push s just past 1, where asin would return NaN.
    o.pitch = std::asin(std::clamp(s, -1.0, 1.0)) * degrees_per_radian;
    const double a = 2.0 * (y * x - z * w);
    const double b = 1.0 - 2.0 * (z * z + x * x);
    // Both a and b scale with the cosine of the pitch, so near 90 degrees they vanish and atan2
    // would return noise.
    if (std::hypot(a, b) > 1e-6) {
        o.heading = std::atan2(a, b) * degrees_per_radian;
        o.roll = std::atan2(-2.0 * (z * x - y * w), 1.0 - 2.0 * (y * y + x * x)) * degrees_per_radian;
    } else {
        // Pitched straight up or down: heading and roll share one axis.
        double num = 2.0 * (z * x + y * w);
        double den = 2.0 * (z * y - x * w);
        // With roll set to 0, heading takes over the whole turn: heading 30 with roll 10 comes out
        // as 20 pitched up and as 40 pitched down.
        if (s > 0.0) {
            num = -num;
            den = -den;
        }
        o.heading = std::atan2(num, den) * degrees_per_radian;
        o.roll = 0.0;
    }
    return o;
}

Quaternion slerp(Quaternion a, const Quaternion& b, double f) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // q and -q are the same rotation; flipping one side when the dot product is negative selects
    // the short arc.
    if (dot < 0.0) {
        a = Quaternion{-a.w, -a.x, -a.y, -a.z};
        dot = -dot;
    }
    double wa = 1.0 - f;
    double wb = f;
    // As the angle nears 0 so does sin_theta, the divisor below, so the linear weights stay in use
    // and the normalisation restores unit length.
    if (dot < 0.9995) {
        const double theta = std::acos(std::clamp(dot, -1.0, 1.0));
        const double sin_theta = std::sin(theta);
        wa = std::sin((1.0 - f) * theta) / sin_theta;
        wb = std::sin(f * theta) / sin_theta;
    }
    Quaternion q{wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
    const double norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (norm > 0.0) {
        q.w /= norm;
        q.x /= norm;
        q.y /= norm;
        q.z /= norm;
    }
    return q;
}

VehicleState interpolate_vehicle(const VehicleState& a, const VehicleState& b, double f,
                                 double duration_s) {
    f = std::clamp(f, 0.0, 1.0);
    const double f2 = f * f;
    const double f3 = f2 * f;
    const double h00 = 2.0 * f3 - 3.0 * f2 + 1.0;
    // Velocities are per second but f spans 0 to 1, so the tangent weights are scaled by the
    // length of the span.
    const double h10 = (f3 - 2.0 * f2 + f) * duration_s;
    const double h01 = 3.0 * f2 - 2.0 * f3;
    const double h11 = (f3 - f2) * duration_s;
    auto hermite = [&](float p0, float v0, float p1, float v1) {
        return static_cast<float>(h00 * p0 + h10 * v0 + h01 * p1 + h11 * v1);
    };

    VehicleState s;
    s.x = hermite(a.x, a.vx, b.x, b.vx);
    s.y = hermite(a.y, a.vy, b.y, b.vy);
    s.z = hermite(a.z, a.vz, b.z, b.vz);

    const float ff = static_cast<float>(f);
    // One steep end is enough to choose quaternions; exactly 45 degrees still counts as level.
    if (steep(a) || steep(b)) {
        const Quaternion qa = orientation_quaternion(a.heading, a.pitch, a.roll);
        const Quaternion qb = orientation_quaternion(b.heading, b.pitch, b.roll);
        const Orientation o = orientation_angles(slerp(qa, qb, f));
        s.heading = static_cast<float>(o.heading);
        s.pitch = static_cast<float>(o.pitch);
        s.roll = static_cast<float>(o.roll);
    } else {
        s.heading = wrap_lerp(a.heading, b.heading, ff);
        s.pitch = wrap_lerp(a.pitch, b.pitch, ff);
        s.roll = wrap_lerp(a.roll, b.roll, ff);
    }

    s.vx = lerp(a.vx, b.vx, ff);
    s.vy = lerp(a.vy, b.vy, ff);
    s.vz = lerp(a.vz, b.vz, ff);
    s.yaw_rate = lerp(a.yaw_rate, b.yaw_rate, ff);
    return s;
}

} // namespace ravo
