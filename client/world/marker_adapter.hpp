#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "client/world/adapter.hpp"

namespace ravo {

// The in-memory world: markers and vehicles are map entries, the local
// avatar walks a scripted path along x and a driven vehicle follows a
// scripted circle. The adapter operations take no time (their arguments are
// fixed by the adapter contract) and the adapter reads no clock: each driver
// gives it the time its turn already read (set_time), before start() and at
// the start of every turn.
class MarkerAdapter final : public Adapter {
public:
    // Scripted-drive state of one vehicle entity.
    struct Drive {
        VehicleState state{};
        std::uint64_t last_step_ms = 0;
    };

    // limited: a world that shows nothing; walking: stride scale 0.15;
    // gait: the gait schedule instead of the triangle wave.
    explicit MarkerAdapter(bool limited = false, bool walking = false, bool gait = false);
    ~MarkerAdapter() override;

    PoseSample sample_pose() override;
    AdapterInfo describe() const override;
    void start() override;
    MotionInput motion_at(std::uint64_t active_ms) override;
    MarkerHandle spawn_marker(const Pose& pose) override;
    void move_marker(MarkerHandle handle, const Pose& pose) override;
    void remove_marker(MarkerHandle handle) override;
    void stop() override;
    MarkerHandle spawn_vehicle(const VehicleIdentity& identity, const VehicleState& state) override;
    void move_vehicle(MarkerHandle handle, const VehicleState& state) override;
    void remove_vehicle(MarkerHandle handle) override;
    void set_vehicle_control(std::uint64_t entity, MarkerHandle handle, bool controlled) override;
    std::optional<VehicleState> drive_vehicle(std::uint64_t entity, MarkerHandle handle,
                                              const VehicleState& latest) override;
    void reset_vehicle_drive(std::uint64_t entity, MarkerHandle handle,
                             const VehicleState& state) override;
    VehicleCondition vehicle_condition(std::uint64_t entity, MarkerHandle handle) override;

    std::uint64_t world() const override { return world_; }
    void attach_listener(WorldListener& listener) override;
    void detach_listener(const WorldListener& listener) override;

    // The time of the turn in ms on the steady clock: what sample_pose,
    // the scripted drive and condition, and loading a world read as now.
    void set_time(std::uint64_t now_ms) noexcept { now_ms_ = now_ms; }
    std::uint64_t time() const noexcept { return now_ms_; }

    // Drops the world (markers, vehicles and drives go with it) and tells
    // the listener; nothing happens when no world is loaded.
    void unload_world();
    // Loads the next world generation; only while started without a world.
    void reload_world();

    // Scripted drive speed in units per second; 0 = no scripted driving.
    float drive_speed() const { return drive_speed_; }
    void set_drive_speed(float speed) { drive_speed_ = speed; }

    const std::map<MarkerHandle, Pose>& markers() const { return markers_; }
    const std::map<MarkerHandle, VehicleState>& vehicles() const { return vehicles_; }
    const std::map<std::uint64_t, Drive>& drives() const { return drives_; }
    const std::map<std::uint64_t, std::uint64_t>& condition_clock() const { return condition_clock_; }
    const std::map<std::uint64_t, std::uint64_t>& vehicle_models() const { return vehicle_models_; }
    WorldListener* listener() const { return listener_; }
    std::uint64_t generation_counter() const { return generation_counter_; }
    bool limited() const { return limited_; }
    bool started() const { return started_; }
    float stride_scale() const { return stride_scale_; }
    bool gait() const { return gait_; }
    std::uint64_t marker_serial() const { return marker_serial_; }
    std::uint64_t world_loaded_ms() const { return world_loaded_ms_; }

    // Lets tests reach the end of the generation range.
    void set_generation_counter_for_testing(std::uint64_t value) { generation_counter_ = value; }

private:
    void load_world();
    void drop_world();

    std::uint64_t now_ms_ = 0;
    WorldListener* listener_ = nullptr;
    std::uint64_t generation_counter_ = 0;
    std::uint64_t world_ = 0;
    bool limited_ = false;
    bool started_ = false;
    float stride_scale_ = 1.0f;
    bool gait_ = false;
    std::uint64_t marker_serial_ = 0;
    std::uint64_t world_loaded_ms_ = 0;
    std::map<MarkerHandle, Pose> markers_;
    std::map<MarkerHandle, VehicleState> vehicles_;
    std::map<std::uint64_t, Drive> drives_;
    float drive_speed_ = 0.0f;
    std::map<std::uint64_t, std::uint64_t> condition_clock_;
    std::map<std::uint64_t, std::uint64_t> vehicle_models_;
};

} // namespace ravo
