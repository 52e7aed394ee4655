#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "swarm/load_stats.hpp"

namespace ravo::swarm {

// A pass/fail limit of a load test and how the test fared against it.
struct Threshold {
    std::string name;  // "max_join_ms_p95", "max_rtt_ms_p99", "max_failed_sessions"
    std::uint64_t limit = 0;
    std::optional<std::uint64_t> value;  // none: nothing was measured
    bool held = false;
};

// Judges each limit that is set against `stats`. A limit on a histogram
// without any value is breached: a test that measured nothing has not shown
// that it held.
std::vector<Threshold> judge(const LoadStats& stats, std::optional<std::uint32_t> max_join_ms_p95,
                             std::optional<std::uint32_t> max_rtt_ms_p99,
                             std::optional<std::uint32_t> max_failed_sessions);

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
// ago.
std::string progress_line(std::uint64_t elapsed_ms, const LoadStats& now,
                          const LoadStats& before, std::uint64_t interval_ms);

// The "summary" line: counts, the join_ms and rtt_ms histograms (count,
// p50, p90, p95, p99, max and the non-empty buckets as [lower, count]),
// failures by text, every threshold and whether the test passed.
std::string summary_line(const Summary& summary);

// The one-line status shown on a terminal.
std::string status_text(std::uint64_t elapsed_ms, const LoadStats& stats,
                        const LoadStats& before, std::uint64_t interval_ms);

} // namespace ravo::swarm
