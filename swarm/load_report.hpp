#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "swarm/allowance.hpp"
#include "swarm/load_stats.hpp"

namespace ravo::swarm {

// A pass/fail rule of a load test and how the test fared against it.
struct Threshold {
    // "min_joined_sessions", "max_failed_sessions", "max_failed_checks",
    // "max_join_ms_p95", "max_rtt_ms_p99"
    std::string name;
    std::uint64_t limit = 0;  // a count, or hundredths of a percent
    bool percent = false;     // the limit is a share of what was tried
    std::uint64_t allowed = 0;           // the limit as a count
    std::optional<std::uint64_t> value;  // none: nothing was measured
    bool held = false;

    // The limit as given: "3" or "1%".
    std::string limit_text() const;
};

// The limits of a test.
struct Limits {
    std::optional<std::uint32_t> max_join_ms_p95;
    std::optional<std::uint32_t> max_rtt_ms_p99;
    Allowance max_failed_sessions;  // of the sessions
    Allowance max_failed_checks;    // of the checks sent
};

// Judges `stats`: at least one session joined, failed sessions and failed
// checks within their allowances (none unless allowed), then each histogram
// limit that is set, in this order. A limit on a histogram without any value
// is breached: a test that measured nothing has not shown that it held.
std::vector<Threshold> judge(const LoadStats& stats, const Limits& limits);

// The limits that `thresholds` were judged by.
Limits limits_of(const std::vector<Threshold>& thresholds);

// In words, the rule that decided: the first one breached, or that every
// rule held.
std::string verdict_text(const std::vector<Threshold>& thresholds);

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
