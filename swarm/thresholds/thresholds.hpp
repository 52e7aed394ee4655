#pragma once

// The pass/fail rules of a load test, in one table: each rule's name, the
// option that sets its limit, what it measures, how it compares and how
// its figure arises when the segments of one test are merged. The command
// line, the judging, the summary line, the summary table, the HTML report
// and `merge` all read this table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "swarm/thresholds/allowance.hpp"
#include "swarm/stats/load_stats.hpp"

namespace ravo::swarm {

// The limits of a test, as the command line set them.
struct Limits {
    std::optional<std::uint32_t> max_join_ms_p95;
    std::optional<std::uint32_t> max_rtt_ms_p99;
    Allowance max_failed_sessions;  // of the sessions
    Allowance max_failed_checks;    // of the checks sent
};

// How a rule's limit is given.
enum class LimitKind {
    fixed,      // always judged, with the rule's own limit
    count,      // judged when its option is given: a number
    allowance,  // always judged: a count or a share of what was tried (0 unless given)
};

enum class Comparison { at_most, at_least };

// How a merged test's figure arises from those of its segments.
enum class Merge {
    added,         // the segments' figures add up
    from_buckets,  // a percentile of the added histogram buckets
};

struct ThresholdRule {
    std::string_view name;    // "max_join_ms_p95"
    LimitKind kind;
    Comparison comparison;
    Merge merge;
    // What it judges; none: nothing was measured (a breach).
    std::optional<std::uint64_t> (*measure)(const LoadStats& stats);
    // Its limit: the fixed one, or where the command line keeps it.
    std::uint32_t fixed_limit = 0;
    std::optional<std::uint32_t> Limits::*count = nullptr;
    Allowance Limits::*allowance = nullptr;
    // What a share is of (an allowance).
    std::uint64_t (*tried)(const LoadStats& stats) = nullptr;
    // The option that sets the limit, its highest count and its help.
    std::string_view option = {};
    std::uint32_t most = 0;
    std::string_view help = {};
    // The verdict when it is breached: the whole reason (fixed), or what
    // failed after the count (an allowance); a count limit's verdict is
    // "NAME is VALUE, the limit LIMIT".
    std::string_view breach = {};
};

// Every rule, in the order they are judged and shown.
std::span<const ThresholdRule> threshold_rules();

// The rule called `name`, or null.
const ThresholdRule* threshold_rule(std::string_view name);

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
    // The limit for people: "3", or a share with its count, "1% (3)".
    std::string limit_shown() const;
    // The value for people: "12" or "nothing measured".
    std::string value_shown() const;
};

// Whether `value` keeps to `allowed` as `rule` compares them.
bool holds(const ThresholdRule& rule, std::optional<std::uint64_t> value, std::uint64_t allowed);

// Judges `stats` by every rule whose limit is set, in the table's order:
// at least one session joined, failed sessions and failed checks within
// their allowances (none unless allowed), then each histogram limit that
// is set. A limit on a histogram without any value is breached: a test
// that measured nothing has not shown that it held.
std::vector<Threshold> judge(const LoadStats& stats, const Limits& limits);

// Judges the test merged from segments `parts` (their thresholds, judged
// by the same limits, in the same order) whose figures add up to
// `merged`: each figure as its rule merges, the segments' values added or
// a percentile of the added buckets, against the limit on the whole test.
std::vector<Threshold> judge_merged(const std::vector<std::vector<Threshold>>& parts, const LoadStats& merged);

// The limits that `thresholds` were judged by. Raises std::runtime_error
// "unknown threshold NAME limit LIMIT" for one no rule could have set.
Limits limits_of(const std::vector<Threshold>& thresholds);

// In words, the rule that decided: the first one breached, or that every
// rule held.
std::string verdict_text(const std::vector<Threshold>& thresholds);

} // namespace ravo::swarm
