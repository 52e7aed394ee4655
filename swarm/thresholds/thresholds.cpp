/*
 * Judges a load test's figures against a fixed table of rules and words the verdict. judge() walks
 * the table, taking each rule's limit from the table or Limits and its value from LoadStats;
 * limits_of() goes the other way and rebuilds Limits from a list of results. judge_merged() uses
 * both to judge several parts of a test as one. verdict_text() reports the first rule that did not
 * hold, so the order of the table also decides which breach is named.
 */
#include "swarm/thresholds/thresholds.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::uint32_t most_ms = 3600000;
constexpr std::uint32_t most_failures = 100000;

std::optional<std::uint64_t> joined(const LoadStats& stats) {
    return stats.joined;
}

std::optional<std::uint64_t> failed_sessions(const LoadStats& stats) {
    return stats.failed;
}

std::uint64_t sessions(const LoadStats& stats) {
    return stats.sessions;
}

std::optional<std::uint64_t> failed_checks(const LoadStats& stats) {
    return stats.failed_checks();
}

std::uint64_t sent_checks(const LoadStats& stats) {
    return stats.sent_checks();
}

// Empty without samples, because holds() fails a missing value, while a p95 of 0 would pass any
// upper limit.
std::optional<std::uint64_t> join_ms_p95(const LoadStats& stats) {
    return stats.join.count() == 0 ? std::nullopt : std::optional<std::uint64_t>(stats.join.percentile_ms(95));
}

std::optional<std::uint64_t> rtt_ms_p99(const LoadStats& stats) {
    return stats.rtt.count() == 0 ? std::nullopt : std::optional<std::uint64_t>(stats.rtt.percentile_ms(99));
}

// kind tells which fields a rule fills: count and allowance rules point at their member of Limits,
// the fixed rule carries its own limit. An allowance rule also names what its percentage is a
// share of (tried). Its breach text starts with a space because verdict_text() puts the number in
// front.
const std::array<ThresholdRule, 5> rules{{
    {.name = "min_joined_sessions",
     .kind = LimitKind::fixed,
     .comparison = Comparison::at_least,
     .merge = Merge::added,
     .measure = joined,
     .fixed_limit = 1,
     .breach = "no session joined"},
    {.name = "max_failed_sessions",
     .kind = LimitKind::allowance,
     .comparison = Comparison::at_most,
     .merge = Merge::added,
     .measure = failed_sessions,
     .allowance = &Limits::max_failed_sessions,
     .tried = sessions,
     .option = "--max-failed-sessions",
     .most = most_failures,
     .help = "threshold: at most N (or P % of the sessions) failed sessions",
     .breach = " sessions failed"},
    {.name = "max_failed_checks",
     .kind = LimitKind::allowance,
     .comparison = Comparison::at_most,
     .merge = Merge::added,
     .measure = failed_checks,
     .allowance = &Limits::max_failed_checks,
     .tried = sent_checks,
     .option = "--max-failed-checks",
     .most = most_failures,
     .help = "threshold: at most N (or P % of those sent) failed logins and commands",
     .breach = " checks failed"},
    {.name = "max_join_ms_p95",
     .kind = LimitKind::count,
     .comparison = Comparison::at_most,
     .merge = Merge::from_buckets,
     .measure = join_ms_p95,
     .count = &Limits::max_join_ms_p95,
     .option = "--max-join-ms-p95",
     .most = most_ms,
     .help = "threshold: join time p95 at most N ms"},
    {.name = "max_rtt_ms_p99",
     .kind = LimitKind::count,
     .comparison = Comparison::at_most,
     .merge = Merge::from_buckets,
     .measure = rtt_ms_p99,
     .count = &Limits::max_rtt_ms_p99,
     .option = "--max-rtt-ms-p99",
     .most = most_ms,
     .help = "threshold: round trip p99 at most N ms"},
}};

} // namespace

std::span<const ThresholdRule> threshold_rules() {
    return rules;
}

const ThresholdRule* threshold_rule(std::string_view name) {
    const auto found =
        std::find_if(rules.begin(), rules.end(), [name](const ThresholdRule& rule) { return rule.name == name; });
    return found == rules.end() ? nullptr : &*found;
}

std::string Threshold::limit_text() const {
    return Allowance{limit, percent}.text();
}

std::string Threshold::limit_shown() const {
    return percent ? limit_text() + " (" + std::to_string(allowed) + ")" : limit_text();
}

std::string Threshold::value_shown() const {
    return value ? std::to_string(*value) : std::string("nothing measured");
}

bool holds(const ThresholdRule& rule, std::optional<std::uint64_t> value, std::uint64_t allowed) {
    // A missing measurement breaks a rule whichever way it compares.
    if (!value) {
        return false;
    }
    return rule.comparison == Comparison::at_most ? *value <= allowed : *value >= allowed;
}

std::vector<Threshold> judge(const LoadStats& stats, const Limits& limits) {
    std::vector<Threshold> out;
    for (const ThresholdRule& rule : rules) {
        Allowance limit{rule.fixed_limit, false};
        if (rule.kind == LimitKind::count) {
            const std::optional<std::uint32_t>& given = limits.*rule.count;
            // A count limit that was not given drops its rule from the result; fixed and allowance
            // rules are always judged.
            if (!given) {
                continue;
            }
            limit.value = *given;
        } else if (rule.kind == LimitKind::allowance) {
            limit = limits.*rule.allowance;
        }
        // 1% of 250 sessions is 250 * 100 / 10000, so 2 may fail.
        const std::uint64_t allowed = rule.tried == nullptr ? limit.value : limit.allowed(rule.tried(stats));
        const std::optional<std::uint64_t> value = rule.measure(stats);
        out.push_back(Threshold{std::string(rule.name), limit.value, limit.percent, allowed, value,
                                holds(rule, value, allowed)});
    }
    return out;
}

std::vector<Threshold> judge_merged(const std::vector<std::vector<Threshold>>& parts, const LoadStats& merged) {
    // The merged test is judged by the first part's limits, and allowed is worked out from the
    // merged figures, so a percentage applies to the whole test.
    std::vector<Threshold> out = parts.empty() ? std::vector<Threshold>() : judge(merged, limits_of(parts.front()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        Threshold& threshold = out[i];
        const ThresholdRule& rule = *threshold_rule(threshold.name);
        // Added rules take their value from the parts, with a missing one as 0: 3 and 4 failed
        // sessions give 7. The index i pairs thresholds by position, so each part must list the
        // same rules in the same order; at() throws when one is shorter. Percentiles cannot be
        // added, so they keep the value measured on the merged stats.
        if (rule.merge == Merge::added) {
            std::uint64_t sum = 0;
            for (const std::vector<Threshold>& part : parts) {
                sum += part.at(i).value.value_or(0);
            }
            threshold.value = sum;
        }
        // Judged again, since the value may have been replaced by the sum.
        threshold.held = holds(rule, threshold.value, threshold.allowed);
    }
    return out;
}

Limits limits_of(const std::vector<Threshold>& thresholds) {
    Limits limits;
    for (const Threshold& threshold : thresholds) {
        const ThresholdRule* rule = threshold_rule(threshold.name);
        const bool count = !threshold.percent;
        bool taken = false;
        if (rule != nullptr && rule->kind == LimitKind::fixed) {
            taken = count && threshold.limit == rule->fixed_limit;
        } else if (rule != nullptr && rule->kind == LimitKind::count) {
            // A count above most is refused, which also keeps the cast to 32 bits below exact.
            taken = count && threshold.limit <= rule->most;
            if (taken) {
                limits.*rule->count = static_cast<std::uint32_t>(threshold.limit);
            }
        } else if (rule != nullptr) {
            limits.*rule->allowance = Allowance{threshold.limit, threshold.percent};
            taken = true;
        }
        // An unknown name, or a limit its rule does not accept, ends here instead of being
        // dropped, as the rebuilt Limits would then differ from those the results were judged by.
        if (!taken) {
            throw std::runtime_error("unknown threshold " + threshold.name + " limit " + threshold.limit_text());
        }
    }
    return limits;
}

std::string verdict_text(const std::vector<Threshold>& thresholds) {
    for (const Threshold& threshold : thresholds) {
        if (threshold.held) {
            continue;
        }
        const ThresholdRule* rule = threshold_rule(threshold.name);
        if (rule != nullptr && rule->kind == LimitKind::fixed) {
            return "failed: " + std::string(rule->breach);
        }
        if (rule != nullptr && rule->kind == LimitKind::allowance) {
            // For example: failed: 3 sessions failed, 2 allowed (max_failed_sessions 1%).
            return "failed: " + threshold.value_shown() + std::string(rule->breach) + ", " +
                   std::to_string(threshold.allowed) + " allowed (" + threshold.name + " " + threshold.limit_text() +
                   ")";
        }
        return "failed: " + threshold.name + " is " + threshold.value_shown() + ", the limit " +
               threshold.limit_text();
    }
    return "passed: every rule held";
}

} // namespace ravo::swarm
