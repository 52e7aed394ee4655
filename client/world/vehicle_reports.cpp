/*
 * Produces text lines about the vehicle being driven: its model once, then its condition when that
 * changes. Each call of report() returns at most one line, or an empty string when there is
 * nothing to say. What was already reported is kept in the vehicle, and update() and
 * render_vehicle() reset it when control or the world changes.
 */
#include <cinttypes>
#include <cstdio>

#include "client/world/vehicle_store.hpp"

namespace ravo {
namespace {

// Condition changes are reported at most this often.
constexpr std::uint64_t condition_interval_ms = 1000;
constexpr std::int32_t intact = 1000;

bool same_condition(const VehicleCondition& a, const VehicleCondition& b) {
    return a.values == b.values && a.wrecked == b.wrecked && a.model_key == b.model_key;
}

} // namespace

std::string VehicleStore::report(SteadyMs now) {
    std::uint64_t entity = 0;
    Vehicle* found = driven_vehicle(entity);
    if (found == nullptr) return {};
    Vehicle& vehicle = *found;

    const VehicleCondition condition = adapter_->vehicle_condition(entity, vehicle.handle);
    if (!condition.valid) return {};

    // The longest line has 79 characters: 15 for the prefix, 20 for the id, 36 for three values
    // with their spaces and 8 for the suffix.
    char text[96];
    // While the key is 0 the flag stays unset, so the model is tried again on later calls.
    if (!vehicle.model_reported && condition.model_key != 0) {
        vehicle.model_reported = true;
        std::snprintf(text, sizeof text, "vehicle-model %" PRIu64 " 0x%016llX", entity,
                      static_cast<unsigned long long>(condition.model_key));
        return text;
    }

    const bool had_condition = vehicle.last_condition.valid;
    if (had_condition && same_condition(condition, vehicle.last_condition)) return {};
    // The change is not stored yet, so it still differs on a later call: after a report at 5000,
    // one seen at 5400 goes out from 6000 on, in its latest form.
    if (now < vehicle.condition_ms + condition_interval_ms) return {};

    vehicle.last_condition = condition;
    vehicle.last_condition.valid = true;
    vehicle.condition_ms = now;
    // The condition is already stored above, so later damage is compared with it.
    if (!had_condition && condition.values[0] == intact && condition.values[1] == intact &&
        condition.values[2] == intact && !condition.wrecked) {
        // An intact vehicle is not reported first.
        return {};
    }

    std::snprintf(text, sizeof text, "vehicle-damage %" PRIu64 " %" PRId32 " %" PRId32 " %" PRId32 "%s",
                  entity, condition.values[0], condition.values[1], condition.values[2],
                  condition.wrecked ? " wrecked" : "");
    return text;
}

} // namespace ravo
