/*
 * Builds the ClientState message for the vehicle that this client drives. drive() reads the
 * vehicle's state from the adapter, compares it with the state last sent to detect a teleport,
 * decides on the relocated flag and keeps the result for the next comparison. It finds a vehicle
 * only after render_vehicle() has taken control of it, and it reads the relocation ticks that
 * update() records.
 */
#include <algorithm>
#include <cmath>

#include "client/world/vehicle_store.hpp"
#include "shared/protocol/extensions/vehicle_transform.hpp"

namespace ravo {
namespace {

// States sent for this long after a relocation carry the relocated flag.
constexpr std::uint64_t relocation_flag_ms = 1000;

float speed_of(const VehicleState& s) {
    return std::sqrt(s.vx * s.vx + s.vy * s.vy + s.vz * s.vz);
}

} // namespace

std::optional<Message> VehicleStore::drive(const Message& welcome, std::uint64_t sequence,
                                           SessionMs session_ms) {
    std::uint64_t entity = 0;
    Vehicle* found = driven_vehicle(entity);
    if (found == nullptr) return std::nullopt;
    Vehicle& vehicle = *found;

    std::optional<VehicleState> driven =
        adapter_->drive_vehicle(entity, vehicle.handle, vehicle.samples.back().state);
    // Leaving here changes nothing in the vehicle, so the next comparison still uses the last
    // state sent.
    if (!driven || !vehicle_transform_valid(*driven)) return std::nullopt;
    VehicleState state = *driven;

    // A move far beyond what the speeds allow is a teleport: send it without
    // velocity so the server does not extrapolate across it.
    bool teleported = false;
    // Skipped for the first state after control is taken, and when no time has passed, which also
    // keeps the subtraction from wrapping.
    if (vehicle.has_sent && session_ms > vehicle.sent_ms) {
        const double dx = static_cast<double>(state.x) - vehicle.sent.x;
        const double dy = static_cast<double>(state.y) - vehicle.sent.y;
        const double dz = static_cast<double>(state.z) - vehicle.sent.z;
        const double moved = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double elapsed_s = std::min(static_cast<double>(session_ms - vehicle.sent_ms) / 1000.0, 3.0);
        // At speeds of 10 and 15 with 100 ms between states the limit is 2 * 15 * 0.1 + 20 = 23
        // units. After a long gap the time counts as 3 s, giving 110.
        const double limit =
            2.0 * std::max(speed_of(state), speed_of(vehicle.sent)) * elapsed_s + 20.0;
        if (moved > limit) {
            teleported = true;
            state.vx = 0.0f;
            state.vy = 0.0f;
            state.vz = 0.0f;
            state.yaw_rate = 0.0f;
        }
    }

    // The server has flagged relocations for two seconds of ticks without a break: at 30 ticks a
    // second, from 300 to 360. Moving the start to the latest tick makes the next trigger wait
    // another two seconds.
    if (vehicle.relocation_start_tick != 0 &&
        vehicle.relocation_tick - vehicle.relocation_start_tick >= 2ull * tick_rate_) {
        vehicle.relocation_start_tick = vehicle.relocation_tick;
        vehicle.relocation_until_ms = session_ms + relocation_flag_ms;
    } else if (teleported) {
        vehicle.relocation_until_ms = session_ms + relocation_flag_ms;
    }

    // After a teleport this holds zero velocity, so the next limit rests on the new state's speed
    // alone.
    vehicle.sent = state;
    vehicle.current = state;
    vehicle.has_sent = true;
    vehicle.sent_ms = session_ms;

    Message out;
    out.type = message_type_id(MessageType::ClientState);
    out.session = welcome.session;
    out.entity = entity;
    out.control = vehicle.control;
    out.sequence = sequence;
    out.client_time_ms = session_ms;
    out.world_frame = welcome.world_frame;
    out.frame_epoch = welcome.frame_epoch;
    out.has_vehicle_transform = true;
    out.vehicle_transform = state;
    out.relocated = session_ms < vehicle.relocation_until_ms ? 1 : 0;
    return out;
}

} // namespace ravo
