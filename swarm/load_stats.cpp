/*
 * Folds the figures of one set of load statistics into another by adding them up.
 */
#include "swarm/load_stats.hpp"

namespace ravo::swarm {

void LoadStats::add(const LoadStats& other) {
    sessions += other.sessions;
    started += other.started;
    connecting += other.connecting;
    active += other.active;
    leaving += other.leaving;
    joined += other.joined;
    ended += other.ended;
    failed += other.failed;
    records_in += other.records_in;
    records_out += other.records_out;
    join_ms.add(other.join_ms);
    rtt_ms.add(other.rtt_ms);
    for (const auto& [text, count] : other.failures) {
        // A text not yet known here starts at zero, so its count carries over whole.
        failures[text] += count;
    }
}

} // namespace ravo::swarm
