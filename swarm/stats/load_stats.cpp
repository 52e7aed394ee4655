/*
 * Adds up the counters of several loops into one total, field by field, with latencies merged
 * bucket by bucket. Phase gauges are summed too, so the total covers the sessions in each phase
 * across the added parts.
 */
#include "swarm/stats/load_stats.hpp"

namespace ravo::swarm {

void CheckStats::add(const CheckStats& other) {
    sent += other.sent;
    ok += other.ok;
    failed += other.failed;
    latency.add(other.latency);
}

std::uint64_t LoadStats::failed_checks() const noexcept {
    std::uint64_t total = 0;
    // Counts failed requests, which are separate from the sessions counted in LoadStats::failed.
    for (const auto& [verb, check] : checks) {
        total += check.failed;
    }
    return total;
}

std::uint64_t LoadStats::sent_checks() const noexcept {
    std::uint64_t total = 0;
    for (const auto& [verb, check] : checks) {
        total += check.sent;
    }
    return total;
}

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
    dropped_arrivals += other.dropped_arrivals;
    join.add(other.join);
    rtt.add(other.rtt);
    for (const auto& [text, count] : other.failures) {
        failures[text] += count;
    }
    for (const auto& [verb, check] : other.checks) {
        // A verb not seen before starts as an empty CheckStats, so the two maps need not share
        // keys.
        checks[verb].add(check);
    }
}

} // namespace ravo::swarm
