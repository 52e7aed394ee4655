/*
 * Keeps the vehicles of one session and shows them smoothly through the adapter. apply() turns
 * messages into entries with timed samples, and render() advances a local render tick and places
 * each vehicle from its samples plus a fading correction. When update() finds that a vehicle was
 * drawn past its newest sample, it asks render_vehicle() to measure the resulting error and blend
 * it out. A vehicle under local control leaves this path: render_vehicle() hands it over, and
 * drive() and report() find it through driven_vehicle(). Handles count only while bound_world
 * matches the adapter's world.
 */
#include "client/world/vehicle_store.hpp"

#include <algorithm>
#include <cmath>

#include "client/world/interpolation.hpp"
#include "shared/protocol/message/message_kind.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo {
namespace {

// The store follows the session's render tick at no more than this many
// times real time, unless the session is two seconds of ticks ahead.
constexpr double max_follow_rate = 1.25;
// Half-life of the display correction, in seconds.
constexpr double correction_half_life_s = 0.16;
// Slowest positional correction in units per second, and the most the
// heading correction may turn in degrees per second.
constexpr float min_correction_speed = 8.0f;
constexpr float max_heading_correction_rate = 120.0f;
// A single sample is extrapolated for at most this many seconds.
constexpr double max_extrapolation_s = 0.5;

// Position and heading come from the message's pose, replacing those of the transform; the
// velocities and yaw rate stay the transform's.
VehicleState message_state(const Message& m) {
    VehicleState s = m.vehicle_transform;
    s.x = m.pose.x;
    s.y = m.pose.y;
    s.heading = m.pose.heading;
    s.z = m.pose.z;
    return s;
}

float speed_of(const VehicleState& s) {
    return std::sqrt(s.vx * s.vx + s.vy * s.vy + s.vz * s.vz);
}

} // namespace

VehicleStore::VehicleStore(Adapter& adapter, std::uint64_t session, std::uint32_t tick_rate)
    : adapter_(&adapter), session_(session), tick_rate_(tick_rate) {}

VehicleStore::~VehicleStore() {
    const std::uint64_t world = adapter_->world();
    for (const auto& [entity, vehicle] : entries_) {
        // A handle from another world must not reach the adapter, which dropped those vehicles
        // along with their world.
        if (vehicle.bound_world != world) continue;
        if (vehicle.controlled) adapter_->set_vehicle_control(entity, vehicle.handle, false);
        if (vehicle.handle.world != 0) adapter_->remove_vehicle(vehicle.handle);
    }
}

// Releases control before removing the vehicle, and erases the entry last because both calls read
// from it. The iterator is invalid afterwards.
void VehicleStore::remove(std::map<std::uint64_t, Vehicle>::iterator it) {
    const Vehicle& vehicle = it->second;
    if (vehicle.bound_world == adapter_->world()) {
        if (vehicle.controlled) adapter_->set_vehicle_control(it->first, vehicle.handle, false);
        if (vehicle.handle.world != 0) adapter_->remove_vehicle(vehicle.handle);
    }
    entries_.erase(it);
}

void VehicleStore::apply(const Message& message) {
    if (message.session != session_) return;
    const std::uint64_t entity = message.entity;
    if (is_type(message, MessageType::EntityEnter)) {
        // Checked ahead of the generation, so an enter without identity raises even when it would
        // otherwise be ignored as old.
        if (!message.has_vehicle_transform || message.vehicle_spawn_generation == 0) {
            throw ProtocolError("vehicle enter without identity");
        }
        auto existing = entries_.find(entity);
        if (existing != entries_.end()) {
            if (existing->second.generation >= message.generation) return;
            // Removing the older generation first frees its place under the limit below.
            remove(existing);
        }
        // An enter beyond the limit is dropped without an error; later updates for that entity
        // find no entry and are ignored.
        if (entries_.size() >= max_vehicles) return;
        const VehicleState state = message_state(message);
        Vehicle& vehicle = entries_[entity];
        vehicle.generation = message.generation;
        vehicle.model_key = message.vehicle_model_key;
        vehicle.spawn = message.vehicle_spawn_generation;
        vehicle.control = message.vehicle_control;
        // From here on an entry holds at least one sample: update() refills after clearing and
        // sample_history() leaves one, so front() and back() can be used freely.
        vehicle.samples.push_back(VehicleSample{message.tick, state});
        vehicle.current = state;
        return;
    }
    if (!is_type(message, MessageType::EntityUpdate) && !is_entity_retire(message)) return;
    auto it = entries_.find(entity);
    if (it == entries_.end() || it->second.generation != message.generation) return;
    if (is_type(message, MessageType::EntityUpdate)) {
        if (message.has_vehicle_transform) update(entity, it->second, message, message_state(message));
    } else {
        remove(it);
    }
}

void VehicleStore::update(std::uint64_t entity, Vehicle& vehicle, const Message& message,
                          const VehicleState& state) {
    // An equal tick passes, since it may carry a corrected state or new control for the newest
    // sample.
    if (message.tick < vehicle.samples.back().tick) return;
    const std::uint64_t world = adapter_->world();

    bool control_lost = false;
    // Any change of control, even from one nonzero value to another, releases the vehicle and
    // forgets what was sent and reported under the old one. If the new value is nonzero, the next
    // render_vehicle() takes control afresh.
    if (message.vehicle_control != vehicle.control) {
        control_lost = vehicle.control != 0;
        if (vehicle.controlled && vehicle.bound_world == world) {
            adapter_->set_vehicle_control(entity, vehicle.handle, false);
        }
        vehicle.controlled = false;
        vehicle.control = message.vehicle_control;
        vehicle.model_reported = false;
        vehicle.last_condition.valid = false;
        vehicle.condition_ms = 0;
        vehicle.has_sent = false;
        vehicle.sent_ms = 0;
        vehicle.relocation_start_tick = 0;
        vehicle.relocation_tick = 0;
        vehicle.relocation_until_ms = 0;
    }

    const bool relocated = message.relocated != 0;
    // Tracks an unbroken run of relocated updates: flags at 300, 301 and 302 leave the start at
    // 300 and the latest at 302. An update without the flag ends the run. drive() measures its
    // length.
    if (vehicle.control != 0 && relocated) {
        if (vehicle.relocation_start_tick == 0) vehicle.relocation_start_tick = message.tick;
        vehicle.relocation_tick = message.tick;
    } else {
        vehicle.relocation_start_tick = 0;
        vehicle.relocation_tick = 0;
    }

    if (vehicle.control != 0 && vehicle.controlled && vehicle.bound_world == world && relocated) {
        // The server moved the vehicle we drive.
        adapter_->reset_vehicle_drive(entity, vehicle.handle, state);
    }

    // The old samples do not lead to the new place, or were not being shown while we drove, so the
    // history restarts without interpolation or correction.
    if (relocated || control_lost) {
        vehicle.samples.clear();
        vehicle.extrapolating = false;
        vehicle.correction_pending = false;
        vehicle.correction = VehicleCorrection{};
        vehicle.samples.push_back(VehicleSample{message.tick, state});
        return;
    }
    // The vehicle was shown on a guessed path that this state may contradict. The error is only
    // marked here, because measuring it needs the tick last shown.
    if (vehicle.extrapolating) vehicle.correction_pending = true;
    if (message.tick == vehicle.samples.back().tick) {
        vehicle.samples.back().state = state;
        return;
    }
    vehicle.samples.push_back(VehicleSample{message.tick, state});
}

VehicleState VehicleStore::sample_history(Vehicle& vehicle, double tick) const {
    auto& samples = vehicle.samples;
    while (samples.size() >= 2 && tick >= static_cast<double>(samples[1].tick)) samples.pop_front();
    const VehicleSample& a = samples.front();
    const double a_tick = static_cast<double>(a.tick);
    // Written as a negation so that a NaN tick also ends here.
    if (!(tick > a_tick)) return a.state;
    const double rate = tick_rate_;
    if (samples.size() == 1) {
        // One sample at 60 and tick 90 at 30 ticks a second would be 1 s ahead, and is held to 0.5
        // s.
        const double e = std::min(max_extrapolation_s, (tick - a_tick) / rate);
        VehicleState s = a.state;
        s.x = static_cast<float>(s.x + e * s.vx);
        s.y = static_cast<float>(s.y + e * s.vy);
        s.z = static_cast<float>(s.z + e * s.vz);
        s.heading = wrap(static_cast<float>(s.heading + e * s.yaw_rate));
        return s;
    }
    const VehicleSample& b = samples[1];
    const double span = static_cast<double>(b.tick - a.tick);
    return interpolate_vehicle(a.state, b.state, (tick - a_tick) / span, span / rate);
}

void VehicleStore::render(RenderTick tick, SteadyMs now) {
    const double rate = tick_rate_;
    const double v_old = vehicle_render_tick_;
    double next;
    // A render_ms_ of 0 means nothing was rendered yet. At 30 ticks a second, 100 ms allow a step
    // of at most 3.75 ticks; a lag of 60 ticks or more is jumped in one go. Both branches keep the
    // tick from going back.
    if (render_ms_ != 0 && tick - v_old < 2.0 * rate) {
        const double elapsed = static_cast<double>(now >= render_ms_ ? now - render_ms_ : 0);
        next = std::max(v_old, std::min(tick, v_old + elapsed * rate / 1000.0 * max_follow_rate));
    } else {
        next = std::max(v_old, tick);
    }
    // A first frame or a clock that went back gives 0, hence a blend of 1 that leaves corrections
    // untouched. A frame of 0.16 s gives 0.5.
    const double frame_s =
        render_ms_ != 0 && render_ms_ <= now ? static_cast<double>(now - render_ms_) / 1000.0 : 0.0;
    // The blend factor is taken in single precision (exp2f).
    const double blend = std::exp2(static_cast<float>(-frame_s / correction_half_life_s));
    vehicle_render_tick_ = next;
    render_ms_ = now;

    const std::uint64_t world = adapter_->world();
    for (auto& [entity, vehicle] : entries_) {
        // The old tick goes along because corrections are measured at the moment last shown.
        render_vehicle(entity, vehicle, world, v_old, frame_s, blend);
    }
}

void VehicleStore::render_vehicle(std::uint64_t entity, Vehicle& vehicle, std::uint64_t world,
                                  double old_tick, double frame_s, double blend) {
    if (vehicle.bound_world != world) {
        // The adapter dropped its vehicles with the old world.
        vehicle.extrapolating = false;
        vehicle.correction_pending = false;
        vehicle.correction = VehicleCorrection{};
        vehicle.handle = MarkerHandle{};
        vehicle.controlled = false;
        vehicle.model_reported = false;
        vehicle.has_sent = false;
        vehicle.last_condition.valid = false;
        vehicle.condition_ms = 0;
        vehicle.bound_world = world;
    }
    // The reset above also runs when there is no world, so nothing stale is left when one appears.
    if (world == 0) return;
    // Tried again each frame until the adapter returns a handle with a world.
    if (vehicle.handle.world == 0) {
        vehicle.handle = adapter_->spawn_vehicle(VehicleIdentity{entity, vehicle.model_key, vehicle.spawn},
                                                 vehicle.samples.back().state);
    }

    const bool wanted = vehicle.control != 0 && vehicle.handle.world != 0;
    // The adapter hears of control only when it changes. Taking it starts the drive from the
    // newest sample, not from the smoothed state on display.
    if (wanted != vehicle.controlled) {
        vehicle.controlled = wanted;
        adapter_->set_vehicle_control(entity, vehicle.handle, wanted);
        if (wanted) {
            vehicle.current = vehicle.samples.back().state;
            adapter_->reset_vehicle_drive(entity, vehicle.handle, vehicle.current);
        }
    }
    // A vehicle we drive is moved by drive, not by the samples.
    if (vehicle.controlled) return;

    VehicleCorrection& c = vehicle.correction;
    if (vehicle.correction_pending) {
        // Capture the error against the new history where it was last shown,
        // so the new sample causes no visible jump.
        const VehicleState shown = sample_history(vehicle, old_tick);
        // current still holds the last frame's result here. If x was shown at 105 and the new
        // history puts it at 102 for that tick, the offset is 3 and fades from there.
        c.x = vehicle.current.x - shown.x;
        c.y = vehicle.current.y - shown.y;
        c.z = vehicle.current.z - shown.z;
        c.heading = wrap(vehicle.current.heading - shown.heading);
        vehicle.correction_pending = false;
    }

    const double tick = vehicle_render_tick_;
    // Must follow the sampling at old_tick, because this call may drop samples that the earlier
    // tick needs.
    const VehicleState s = sample_history(vehicle, tick);
    // Read by update() when the next sample arrives.
    vehicle.extrapolating = tick > static_cast<double>(vehicle.samples.back().tick);

    const double len = std::sqrt(static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y +
                                 static_cast<double>(c.z) * c.z);
    double k = blend;
    if (len > 0.0) {
        const double pace = std::max(0.5 * speed_of(s), static_cast<double>(min_correction_speed));
        // k is the share of the offset that remains, so the larger value limits the step to pace *
        // frame_s units. Standing still with a 0.016 s frame, an offset of 10 shrinks by 0.128,
        // while an offset of 1 follows the blend of about 0.933.
        k = std::max(blend, 1.0 - pace * frame_s / len);
    }
    c.x = static_cast<float>(c.x * k);
    c.y = static_cast<float>(c.y * k);
    c.z = static_cast<float>(c.z * k);
    const double turn_limit = max_heading_correction_rate * frame_s;
    // With the same frame, a heading error of 90 would turn by about 6 degrees and is held to
    // 1.92.
    const double turn = std::clamp((1.0 - blend) * c.heading, -turn_limit, turn_limit);
    c.heading = static_cast<float>(c.heading - turn);

    // Velocities stay those of the samples; only position and heading carry the offset. The result
    // is what the next correction is measured against.
    vehicle.current = s;
    vehicle.current.x = s.x + c.x;
    vehicle.current.y = s.y + c.y;
    vehicle.current.z = s.z + c.z;
    vehicle.current.heading = wrap(s.heading + c.heading);
    if (vehicle.handle.world != 0) adapter_->move_vehicle(vehicle.handle, vehicle.current);
}

// Returns the first match in ascending id order and writes entity only when there is one. The
// world check rules out a vehicle whose control dates from a world that is gone but has not been
// through render_vehicle() since.
Vehicle* VehicleStore::driven_vehicle(std::uint64_t& entity) {
    const std::uint64_t world = adapter_->world();
    for (auto& [id, vehicle] : entries_) {
        if (vehicle.controlled && vehicle.bound_world == world) {
            entity = id;
            return &vehicle;
        }
    }
    return nullptr;
}

} // namespace ravo
