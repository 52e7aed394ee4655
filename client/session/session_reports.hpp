#pragma once

#include <cstdint>

#include "client/session/client_session.hpp"
#include "client/session/event_sink.hpp"
#include "client/world/adapter_types.hpp"
#include "client/world/marker_adapter.hpp"

namespace ravo {

// Whether a local pose sample is worth a "local_pose" event: valid, taken in
// the adapter's current world `world`, finite, and with a heading of at
// most 180 degrees either way.
bool reportable_pose(const PoseSample& sample, std::uint64_t world);

// One round of the session's periodic reports, in this order: the local
// pose ("local_pose", when the adapter has a world and the sample is
// reportable), every shown remote player ("remote", ascending entity, the
// own avatar and replicas without a marker left out) and every vehicle
// ("vehicle", ascending entity). A shown replica whose marker the adapter
// does not hold breaks the stores' invariant: std::out_of_range is raised.
// Nothing is looked at when `events` is not enabled.
void write_session_reports(EventSink& events, MarkerAdapter& adapter,
                           const ClientSession& session);

} // namespace ravo
