/*
 * Writes the periodic events from what the adapter and the session's stores hold at the moment of
 * the call. The pose check filters the local sample, while remote players and vehicles are read
 * straight from their stores. A store that does not exist adds no events.
 */
#include "client/session/session_reports.hpp"

#include <cmath>
#include <stdexcept>

#include "client/session/events.hpp"

namespace ravo {

namespace {

constexpr float max_heading = 180.0f;

} // namespace

// Both ends of the heading range pass: -180 and 180 are reportable, 180.5 is not. NaN or infinity
// in any of the four values rejects the sample.
bool reportable_pose(const PoseSample& sample, std::uint64_t world) {
    const Pose& pose = sample.pose;
    return sample.valid && sample.world == world && std::isfinite(pose.x) &&
           std::isfinite(pose.y) && std::isfinite(pose.heading) && std::isfinite(pose.z) &&
           std::fabs(pose.heading) <= max_heading;
}

void write_session_reports(EventSink& events, MarkerAdapter& adapter,
                           const ClientSession& session) {
    if (!events.enabled()) {
        return;
    }
    if (adapter.world() != 0) {
        const PoseSample sample = adapter.sample_pose();
        // The world is read after sampling, so a sample carrying any other world number is
        // dropped.
        if (reportable_pose(sample, adapter.world())) {
            write_local_pose_event(events, sample.sample_ms, sample.world, sample.pose);
        }
    }

    const Message& welcome = session.welcome();
    if (const Replicas* replicas = session.replicas()) {
        const auto& markers = adapter.markers();
        for (const auto& [entity, replica] : replicas->entries()) {
            // A handle with world 0 has no marker to find. Skipping it here is what lets the
            // lookup below treat a miss as an error.
            if (entity == welcome.entity || replica.handle.world == 0) {
                continue;
            }
            const auto marker = markers.find(replica.handle);
            if (marker == markers.end()) {
                throw std::out_of_range("invalid map<K, T> key");
            }
            write_remote_event(events, entity, replica.generation, replica.player_tag,
                               marker->second, welcome.world_frame);
        }
    }

    if (const VehicleStore* vehicles = session.vehicles_store()) {
        for (const auto& [entity, vehicle] : vehicles->entries()) {
            // back() requires each vehicle entry to hold at least one sample.
            write_vehicle_event(events, entity, vehicle.spawn, vehicle.model_key,
                                vehicle.controlled, vehicle.handle.world != 0, vehicle.current,
                                vehicle.samples.size(), vehicle.samples.back().tick,
                                vehicles->vehicle_render_tick());
        }
    }
}

} // namespace ravo
