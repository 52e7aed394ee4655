/*
 * Simulates a world in memory, using the time its driver sets. Starting loads a world generation,
 * unloading drops its contents and reloading opens the next; handles carry the generation they
 * were made in. The avatar's pose is computed afresh from the time since the load, while a driven
 * vehicle advances step by step from stored state. Loads and drops go to a single listener once
 * the world number has changed.
 */
#include "client/world/marker_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "client/world/gait_schedule.hpp"
#include "client/world/interpolation.hpp"

namespace ravo {
namespace {

constexpr double pi = 3.14159265358979323846;

// Half of the triangle wave's 4 s period: the avatar walks out for 2 s
// and back for 2 s.
constexpr std::uint64_t half_period_ms = 2000;

} // namespace

MarkerAdapter::MarkerAdapter(bool limited, bool walking, bool gait)
    : limited_(limited), stride_scale_(walking ? 0.15f : 1.0f), gait_(gait) {}

MarkerAdapter::~MarkerAdapter() = default;

PoseSample MarkerAdapter::sample_pose() {
    PoseSample sample;
    if (limited_) return sample;
    const std::uint64_t now = now_ms_;
    // A time before the load counts as 0, since the unsigned subtraction would wrap to a huge
    // value.
    const std::uint64_t t = now >= world_loaded_ms_ ? now - world_loaded_ms_ : 0;
    if (gait_) {
        const GaitStep step = gait_at(t);
        sample.pose.x = step.x;
        sample.pose.heading = step.heading;
    } else {
        const std::uint64_t p = t % (2 * half_period_ms);
        // Folds the period into out and back: at 3000 ms along is 1000, so x is 10 at full stride,
        // the same as at 1000 ms. The peak is 20 units.
        const std::uint64_t along = p < half_period_ms ? p : 2 * half_period_ms - p;
        sample.pose.x = static_cast<float>(along) * 0.01f * stride_scale_;
        sample.pose.heading = p < half_period_ms ? 90.0f : -90.0f;
    }
    sample.sample_ms = now;
    sample.world = world_;
    sample.valid = true;
    return sample;
}

AdapterInfo MarkerAdapter::describe() const {
    return AdapterInfo{limited_ ? "limited" : "marker", adapter_contract, limited_ ? 0u : 1u};
}

void MarkerAdapter::start() {
    if (started_) throw std::runtime_error("already started");
    started_ = true;
    if (world_ != 0) throw std::logic_error("invalid world load");
    load_world();
}

// Goes by the caller's active_ms, not by the time given to set_time. Without the gait, the
// direction flips every 2 s: 1999 ms divides to 0 and walks out, 2000 ms divides to 1 and walks
// back.
MotionInput MarkerAdapter::motion_at(std::uint64_t active_ms) {
    MotionInput input;
    if (world_ == 0 || limited_) return input;
    if (gait_) {
        const GaitStep step = gait_at(active_ms);
        input.move_x = step.speed;
        input.heading = step.heading;
    } else if ((active_ms / half_period_ms) % 2 == 1) {
        input.move_x = -stride_scale_;
        input.heading = -90.0f;
    } else {
        input.move_x = stride_scale_;
        input.heading = 90.0f;
    }
    return input;
}

MarkerHandle MarkerAdapter::spawn_marker(const Pose& pose) {
    if (world_ == 0 || limited_) throw std::runtime_error("marker unavailable");
    const MarkerHandle handle{world_, marker_serial_ + 1};
    markers_.insert_or_assign(handle, pose);
    // The serial is stored only after the insert succeeded. Vehicles draw from the same counter,
    // so a marker and a vehicle of one world do not share a handle.
    marker_serial_ = handle.serial;
    return handle;
}

void MarkerAdapter::move_marker(MarkerHandle handle, const Pose& pose) {
    auto it = markers_.find(handle);
    // An unknown handle is ignored, so a late move cannot bring back a removed marker.
    if (it != markers_.end()) it->second = pose;
}

void MarkerAdapter::remove_marker(MarkerHandle handle) {
    markers_.erase(handle);
}

void MarkerAdapter::stop() {
    drop_world();
    started_ = false;
}

MarkerHandle MarkerAdapter::spawn_vehicle(const VehicleIdentity& identity, const VehicleState& state) {
    // Unlike spawn_marker, this reports an unavailable world with the zero handle instead of
    // throwing.
    if (world_ == 0 || limited_) return MarkerHandle{};
    vehicle_models_.insert_or_assign(identity.entity, identity.model_key);
    const MarkerHandle handle{world_, marker_serial_ + 1};
    vehicles_.insert_or_assign(handle, state);
    marker_serial_ = handle.serial;
    return handle;
}

void MarkerAdapter::move_vehicle(MarkerHandle handle, const VehicleState& state) {
    auto it = vehicles_.find(handle);
    if (it != vehicles_.end()) it->second = state;
}

void MarkerAdapter::remove_vehicle(MarkerHandle handle) {
    vehicles_.erase(handle);
}

void MarkerAdapter::set_vehicle_control(std::uint64_t entity, MarkerHandle, bool controlled) {
    // Gaining control changes nothing here. Losing it forgets the drive and the decay clock, so
    // the next drive begins from the caller's latest state and the condition from 1000.
    if (controlled) return;
    drives_.erase(entity);
    condition_clock_.erase(entity);
}

std::optional<VehicleState> MarkerAdapter::drive_vehicle(std::uint64_t entity, MarkerHandle handle,
                                                         const VehicleState& latest) {
    if (!(drive_speed_ > 0.0f) || world_ == 0) return std::nullopt;
    const std::uint64_t now = now_ms_;
    // latest only seeds a new drive; later calls continue from the stored state. The first step
    // has no elapsed time, so the position stays put.
    Drive& drive = drives_.try_emplace(entity, Drive{latest, now}).first->second;
    const std::uint64_t elapsed = now >= drive.last_step_ms ? now - drive.last_step_ms : 0;
    // A long gap counts as at most 0.2 s, which at speed 15 limits the step to 3 units.
    const double dt = std::min(0.2, static_cast<double>(elapsed) / 1000.0);
    const double speed = drive_speed_;

    // A left-hand circle of radius 15 units.
    VehicleState& s = drive.state;
    // Angular speed is speed over radius: speed 15 gives -1 radian, about -57.3 degrees, per
    // second.
    s.yaw_rate = static_cast<float>(-(speed / 15.0) * 180.0 / pi);
    s.heading = wrap(static_cast<float>(s.heading + s.yaw_rate * dt));
    // 6283 ms is about 2 pi seconds, so the sine meets itself where the remainder restarts.
    s.pitch = static_cast<float>(2.0 * std::sin(static_cast<double>(now % 6283) / 1000.0));
    s.roll = -3.0f;
    const double heading_rad = s.heading * pi / 180.0;
    s.vx = static_cast<float>(std::sin(heading_rad) * speed);
    s.vy = static_cast<float>(std::cos(heading_rad) * speed);
    s.vz = 0.0f;
    s.x = static_cast<float>(s.x + dt * s.vx);
    s.y = static_cast<float>(s.y + dt * s.vy);
    drive.last_step_ms = now;

    move_vehicle(handle, s);
    return s;
}

void MarkerAdapter::reset_vehicle_drive(std::uint64_t entity, MarkerHandle handle,
                                        const VehicleState& state) {
    // Renewing the step time along with the state keeps the next step from covering time before
    // the reset.
    drives_.insert_or_assign(entity, Drive{state, now_ms_});
    move_vehicle(handle, state);
}

VehicleCondition MarkerAdapter::vehicle_condition(std::uint64_t entity, MarkerHandle) {
    VehicleCondition condition;
    if (!(drive_speed_ > 0.0f)) return condition;
    const std::uint64_t now = now_ms_;
    const std::uint64_t first = condition_clock_.try_emplace(entity, now).first->second;
    // One point is lost per 25 ms since the first query: 5 s leave 800, and from 25 s on the value
    // is held at 0.
    const std::uint64_t decay = (now >= first ? now - first : 0) / 25;
    condition.values[0] = static_cast<std::int32_t>(decay >= 1000 ? 0 : 1000 - decay);
    condition.values[1] = 1000;
    condition.values[2] = 1000;
    condition.wrecked = false;
    auto model = vehicle_models_.find(entity);
    condition.model_key = model != vehicle_models_.end() ? model->second : 0;
    condition.valid = true;
    return condition;
}

void MarkerAdapter::attach_listener(WorldListener& listener) {
    if (listener_ != nullptr) throw std::logic_error("world listener already attached");
    listener_ = &listener;
}

void MarkerAdapter::detach_listener(const WorldListener& listener) {
    // A listener that is not the attached one cannot detach another's registration.
    if (listener_ == &listener) listener_ = nullptr;
}

void MarkerAdapter::unload_world() {
    drop_world();
}

void MarkerAdapter::reload_world() {
    if (!started_ || world_ != 0) throw std::logic_error("invalid world load");
    load_world();
}

void MarkerAdapter::load_world() {
    marker_serial_ = 0;
    world_loaded_ms_ = now_ms_;
    // Checked before counting up, because a wrapped counter would give 0, the value that means no
    // world is loaded.
    if (generation_counter_ == std::numeric_limits<std::uint64_t>::max()) {
        throw std::overflow_error("world generation exhausted");
    }
    ++generation_counter_;
    world_ = generation_counter_;
    if (listener_ != nullptr) listener_->on_world(1, world_);
}

void MarkerAdapter::drop_world() {
    markers_.clear();
    vehicles_.clear();
    drives_.clear();
    // With no world loaded the listener hears nothing, so a repeated drop is not reported twice.
    if (world_ == 0) return;
    const std::uint64_t lost = world_;
    // Cleared before the call, so a listener that asks for world() sees 0 and learns the lost
    // generation from the argument.
    world_ = 0;
    if (listener_ != nullptr) listener_->on_world(0, lost);
}

} // namespace ravo
