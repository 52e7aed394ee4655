#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/world/adapter_types.hpp"
#include "client/world/marker_handle.hpp"
#include "client/world/world_listener.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The client's window onto the local world: the local avatar's pose and
// input, markers for remote players and bound vehicles. Every operation runs
// on the main thread.
//
// The order of the virtual operations below is part of the adapter contract
// (slots 0 to 20); do not reorder them. The world and listener operations
// after slot 20 are appended so that the stores can follow the world.
class Adapter {
public:
    Adapter() = default;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // 0
    virtual PoseSample sample_pose() = 0;
    // 1
    virtual ~Adapter() = default;
    // 2
    virtual AdapterInfo describe() const = 0;
    // 3
    virtual void start() = 0;
    // 4: input for the given milliseconds since the session became active.
    virtual MotionInput motion_at(std::uint64_t active_ms) = 0;
    // 5
    virtual MarkerHandle spawn_marker(const Pose& pose) = 0;
    // 6
    virtual void move_marker(MarkerHandle handle, const Pose& pose) = 0;
    // 7
    virtual void remove_marker(MarkerHandle handle) = 0;
    // 8
    virtual void stop() = 0;
    // 9
    virtual bool jump_requested() { return false; }
    // 10: a replica of this entity generation was removed or replaced.
    virtual void entity_retired(std::uint64_t entity, std::uint64_t generation) {
        (void)entity;
        (void)generation;
    }
    // 11: a replica reported a jump at jump_tick.
    virtual void marker_jumped(MarkerHandle handle, std::uint64_t jump_tick) {
        (void)handle;
        (void)jump_tick;
    }
    // 12: adapters that show identities use the extra arguments.
    virtual MarkerHandle spawn_entity_marker(std::uint64_t session, std::uint64_t entity,
                                             std::uint64_t generation, const Pose& pose) {
        (void)session;
        (void)entity;
        (void)generation;
        return spawn_marker(pose);
    }
    // 13
    virtual void tag_marker(MarkerHandle handle, std::string_view player_tag, std::uint64_t player) {
        (void)handle;
        (void)player_tag;
        (void)player;
    }
    // 14
    virtual MarkerHandle spawn_vehicle(const VehicleIdentity& identity, const VehicleState& state) = 0;
    // 15
    virtual void move_vehicle(MarkerHandle handle, const VehicleState& state) = 0;
    // 16
    virtual void remove_vehicle(MarkerHandle handle) = 0;
    // 17
    virtual void set_vehicle_control(std::uint64_t entity, MarkerHandle handle, bool controlled) = 0;
    // 18
    virtual std::optional<VehicleState> drive_vehicle(std::uint64_t entity, MarkerHandle handle,
                                                      const VehicleState& latest) = 0;
    // 19
    virtual void reset_vehicle_drive(std::uint64_t entity, MarkerHandle handle,
                                     const VehicleState& state) = 0;
    // 20
    virtual VehicleCondition vehicle_condition(std::uint64_t entity, MarkerHandle handle) = 0;

    // The current world generation; 0 while no world is loaded.
    virtual std::uint64_t world() const = 0;
    // Attaches the one listener; a second one is a logic error
    // ("world listener already attached").
    virtual void attach_listener(WorldListener& listener) = 0;
    // Clears the listener if it is this one; otherwise nothing.
    virtual void detach_listener(const WorldListener& listener) = 0;
};

} // namespace ravo
