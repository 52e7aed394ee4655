/*
 * Stands in for the game in session tests by keeping markers and vehicles in maps and recording
 * calls in public fields. A test scripts it through jump and drive_result, then reads the maps,
 * counters and requested times back directly. Spawning hands out a handle that later move and
 * remove calls look up, so an unknown handle changes no stored entry. One listener can be attached
 * at a time and must detach before another takes its place.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "client/world/adapter.hpp"
#include "shared/protocol/message/capability.hpp"

namespace ravo::test {

// An in-memory adapter with one loaded world that records what the stores
// and the local step ask of it.
class FakeAdapter final : public Adapter {
public:
    explicit FakeAdapter(std::uint64_t capabilities = capability_bit(Capability::Marker))
        : capabilities_(capabilities) {}

    PoseSample sample_pose() override { return {}; }
    AdapterInfo describe() const override { return {"fake", adapter_contract, capabilities_}; }
    void start() override {}
    // The input encodes its argument so tests can see which time was asked.
    MotionInput motion_at(std::uint64_t active_ms) override {
        motion_requests.push_back(active_ms);
        // A request for 1500 returns 1500.0f first. A float holds whole numbers exactly up to
        // 16777216, so larger times may round.
        return {static_cast<float>(active_ms), 0.5f, 90.0f, 0.0f};
    }
    MarkerHandle spawn_marker(const Pose& pose) override {
        // Markers and vehicles draw from one serial, so no handle names both. The first is {1, 1};
        // serial 0 is not handed out.
        const MarkerHandle handle{world_, ++serial_};
        markers[handle] = pose;
        return handle;
    }
    void move_marker(MarkerHandle handle, const Pose& pose) override {
        // Counted before the lookup, so moving a removed marker still counts but does not bring it
        // back.
        ++marker_moves;
        if (auto it = markers.find(handle); it != markers.end()) {
            it->second = pose;
        }
    }
    void remove_marker(MarkerHandle handle) override { markers.erase(handle); }
    void stop() override {}
    bool jump_requested() override { return jump; }
    MarkerHandle spawn_vehicle(const VehicleIdentity&, const VehicleState& state) override {
        const MarkerHandle handle{world_, ++serial_};
        vehicles[handle] = state;
        return handle;
    }
    void move_vehicle(MarkerHandle handle, const VehicleState& state) override {
        if (auto it = vehicles.find(handle); it != vehicles.end()) {
            it->second = state;
        }
    }
    void remove_vehicle(MarkerHandle handle) override { vehicles.erase(handle); }
    void set_vehicle_control(std::uint64_t, MarkerHandle, bool) override {}
    std::optional<VehicleState> drive_vehicle(std::uint64_t, MarkerHandle,
                                              const VehicleState&) override {
        ++drive_calls;
        // Empty until a test sets it, then the same state on each call.
        return drive_result;
    }
    void reset_vehicle_drive(std::uint64_t, MarkerHandle, const VehicleState&) override {}
    VehicleCondition vehicle_condition(std::uint64_t, MarkerHandle) override { return {}; }

    std::uint64_t world() const override { return world_; }
    void attach_listener(WorldListener& listener) override {
        // Even the same listener may not attach twice.
        if (listener_ != nullptr) {
            throw std::logic_error("world listener already attached");
        }
        listener_ = &listener;
    }
    void detach_listener(const WorldListener& listener) override {
        // Compares addresses, so a late detach by an earlier listener leaves the current one
        // attached.
        if (listener_ == &listener) {
            listener_ = nullptr;
        }
    }

    WorldListener* listener() const { return listener_; }

    bool jump = false;
    std::optional<VehicleState> drive_result;
    std::vector<std::uint64_t> motion_requests;
    std::map<MarkerHandle, Pose> markers;
    std::map<MarkerHandle, VehicleState> vehicles;
    std::size_t marker_moves = 0;
    std::size_t drive_calls = 0;

private:
    std::uint64_t capabilities_;
    std::uint64_t world_ = 1;
    std::uint64_t serial_ = 0;
    WorldListener* listener_ = nullptr;
};

} // namespace ravo::test
