#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "swarm/stats/load_stats.hpp"
#include "swarm/thresholds/thresholds.hpp"

namespace ravo::swarm {

// The whole result of a test or of merged segments.
struct Summary {
    std::vector<std::string> segments;  // "I/N" of each part
    std::uint64_t test_sessions = 0;    // sessions of the whole test
    std::uint64_t elapsed_ms = 0;       // the longest part
    LoadStats stats;
    std::vector<Threshold> thresholds;

    bool passed() const;
};

// The "progress" line of one second: the phase counts now, and the joins,
// round trips and records since the previous report `before`, `interval_ms`
// ago, then the failures and the checks so far.
std::string progress_line(std::uint64_t elapsed_ms, const LoadStats& now,
                          const LoadStats& before, std::uint64_t interval_ms);

// The "summary" line: counts, the join_ms and rtt_ms histograms (count,
// p50, p90, p95, p99, max and the non-empty buckets as [lower, count]),
// failures by text, the checks by verb, every threshold, whether the test
// passed and the verdict in words.
std::string summary_line(const Summary& summary);

// The one-line status shown on a terminal.
std::string status_text(std::uint64_t elapsed_ms, const LoadStats& stats,
                        const LoadStats& before, std::uint64_t interval_ms);

} // namespace ravo::swarm
