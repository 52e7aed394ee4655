// The one table of thresholds: the options it describes, the order of the
// judging, the limits read back from a summary and how merged figures
// arise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swarm/report/load_report.hpp"
#include "swarm/report/summary_merge.hpp"
#include "swarm/options/swarm_options.hpp"
#include "swarm/thresholds/thresholds.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

// Builds figures for a segment in which each session sends one login check. The number of joins is
// the length of joins_ms and is independent of failed. failed must not exceed sessions, or the
// unsigned subtraction for login.ok would wrap around.
LoadStats stats_of(std::uint64_t sessions, std::uint64_t failed, const std::vector<std::uint64_t>& joins_ms) {
    LoadStats stats;
    stats.sessions = sessions;
    stats.started = sessions;
    stats.joined = joins_ms.size();
    stats.failed = failed;
    for (const std::uint64_t join : joins_ms) {
        // The histograms take microseconds while the limits are in milliseconds. A join of 9 is
        // recorded as 9000, and its round trip as 18000, twice as long.
        stats.join.record(join * 1000);
        stats.rtt.record(join * 2000);
    }
    CheckStats& login = stats.checks["login"];
    login.sent = sessions;
    login.failed = failed;
    login.ok = sessions - failed;
    return stats;
}

// Walks the table instead of naming options, so a rule added to it is covered at once: its option
// must appear in the usage, reach the judged limit and respect the bound in rule.most.
TEST(ThresholdsTest, EachRuleWithAnOptionIsSetByIt) {
    const std::string usage = swarm_usage();
    for (const ThresholdRule& rule : threshold_rules()) {
        // A fixed rule has a limit no option can change, so there is nothing to parse for it.
        if (rule.kind == LimitKind::fixed) {
            EXPECT_TRUE(rule.option.empty()) << rule.name;
            continue;
        }
        const std::string option(rule.option);
        // The blanks around the name make sure that the option has an entry of its own and is not
        // just found as the beginning of a longer one.
        EXPECT_NE(usage.find("  " + option + " "), std::string::npos) << option;
        // Only allowances may be written as a share; the other kinds take a plain number.
        const std::string value = rule.kind == LimitKind::allowance ? "7%" : "7";
        const SwarmOptions options = parse_swarm_options({option + "=" + value});
        const std::vector<Threshold> judged = judge(stats_of(4, 0, {1, 2}), options);
        const auto found = std::find_if(judged.begin(), judged.end(),
                                        [&rule](const Threshold& threshold) { return threshold.name == rule.name; });
        ASSERT_NE(found, judged.end()) << rule.name;
        EXPECT_EQ(found->limit_text(), value) << rule.name;
        // The bound is inclusive: one above it is refused with the option's name in front, while
        // the bound itself passes, which error_of reports as an empty string.
        const std::string above = std::to_string(rule.most + 1);
        EXPECT_NE(test::error_of([&] { (void)parse_swarm_options({option, above}); }).find(option + ": "),
                  std::string::npos)
            << option;
        EXPECT_EQ(test::error_of([&] { (void)parse_swarm_options({option, std::to_string(rule.most)}); }), "")
            << option;
    }
}

TEST(ThresholdsTest, JudgedInTheTablesOrderAndReadBack) {
    Limits limits;
    limits.max_join_ms_p95 = 5;
    limits.max_rtt_ms_p99 = 3600000;
    // 250 hundredths of a percent, that is 2.5%.
    limits.max_failed_sessions = {250, true};
    limits.max_failed_checks = {2, false};
    const std::vector<Threshold> judged = judge(stats_of(8, 1, {1, 2, 9}), limits);
    // The checks below index both lists, so the test has to stop here if the sizes differ.
    ASSERT_EQ(judged.size(), threshold_rules().size());
    for (std::size_t i = 0; i < judged.size(); ++i) {
        EXPECT_EQ(judged[i].name, threshold_rules()[i].name);
    }
    // 2.5 % of 8 sessions allows none; the join p95 (9 ms) is above 5.
    EXPECT_EQ(verdict_text(judged), "failed: 1 sessions failed, 0 allowed (max_failed_sessions 2.5%)");
    // Both the failed sessions and the join time break their limits, but the verdict above names
    // only the first in table order. Position 3 is the join p95, position 2 the failed checks,
    // where 1 failure is within the 2 allowed.
    EXPECT_FALSE(judged[3].held);
    EXPECT_TRUE(judged[2].held);

    // Turns judged thresholds back into the limits they came from, with shares still shares and
    // counts still counts.
    const Limits back = limits_of(judged);
    EXPECT_EQ(back.max_join_ms_p95, limits.max_join_ms_p95);
    EXPECT_EQ(back.max_rtt_ms_p99, limits.max_rtt_ms_p99);
    EXPECT_EQ(back.max_failed_sessions.text(), "2.5%");
    EXPECT_EQ(back.max_failed_checks.text(), "2");

    // Only the limits the command line could have set are read back.
    std::vector<Threshold> odd = judged;
    // One above the highest value the option accepts.
    odd[3].limit = 3600001;
    EXPECT_EQ(test::error_of([&] { (void)limits_of(odd); }), "unknown threshold max_join_ms_p95 limit 3600001");
    odd = judged;
    // This rule is fixed, so a different limit cannot have come from a command line.
    odd[0].limit = 2;
    EXPECT_EQ(test::error_of([&] { (void)limits_of(odd); }), "unknown threshold min_joined_sessions limit 2");
    odd = judged;
    // The limit is still a valid one; the name alone causes the refusal.
    odd[4].name = "max_cpu";
    EXPECT_EQ(test::error_of([&] { (void)limits_of(odd); }), "unknown threshold max_cpu limit 3600000");
}

// Two segments of 10 sessions with 2 failures each are judged on their own and then merged. Fast
// joins in one and slow joins in the other make the percentiles of the two differ clearly.
TEST(ThresholdsTest, MergedFiguresArisePerRule) {
    Limits limits;
    limits.max_join_ms_p95 = 100;
    limits.max_rtt_ms_p99 = 100;
    limits.max_failed_sessions = {3, false};
    limits.max_failed_checks = {5000, true};
    Summary a;
    a.segments = {"0/2"};
    a.stats = stats_of(10, 2, {1, 1, 1, 1, 1, 1, 1, 1});
    a.thresholds = judge(a.stats, limits);
    Summary b;
    b.segments = {"1/2"};
    b.stats = stats_of(10, 2, {90, 90, 90, 90, 90, 90, 90, 90});
    b.thresholds = judge(b.stats, limits);
    const Summary merged = merge_summaries({a, b});
    ASSERT_EQ(merged.thresholds.size(), threshold_rules().size());
    for (std::size_t i = 0; i < merged.thresholds.size(); ++i) {
        const ThresholdRule& rule = threshold_rules()[i];
        const Threshold& threshold = merged.thresholds[i];
        // Counts can be added across segments. A percentile cannot, so such a rule is measured
        // again on the merged figures.
        if (rule.merge == Merge::added) {
            EXPECT_EQ(threshold.value, *a.thresholds[i].value + *b.thresholds[i].value) << rule.name;
        } else {
            EXPECT_EQ(threshold.value, rule.measure(merged.stats)) << rule.name;
        }
    }
    // Each segment kept to its 3 failed sessions, the whole test did not.
    EXPECT_TRUE(a.thresholds[1].held);
    EXPECT_TRUE(b.thresholds[1].held);
    // 2 and 2 failures make 4, above the 3 allowed: the count limit is not multiplied by the
    // number of segments.
    EXPECT_FALSE(merged.thresholds[1].held);
    // 50 % of the 20 checks sent in the whole test.
    EXPECT_EQ(merged.thresholds[2].allowed, 10u);
    // The 4 failed login checks stay below the 10 allowed.
    EXPECT_TRUE(merged.thresholds[2].held);
    // The p95 of the joins of both: the slow half's.
    EXPECT_GE(*merged.thresholds[3].value, 89u);
    EXPECT_EQ(verdict_text(merged.thresholds), "failed: 4 sessions failed, 3 allowed (max_failed_sessions 3)");
}

} // namespace
} // namespace ravo::swarm
