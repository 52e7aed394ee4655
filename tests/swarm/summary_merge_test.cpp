#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "swarm/load_report.hpp"
#include "swarm/summary_merge.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

Summary part(const char* segment, std::uint64_t sessions, std::vector<std::uint64_t> joins,
             std::uint64_t failed, std::optional<std::uint32_t> failed_limit = std::nullopt) {
    Summary summary;
    summary.segments = {segment};
    summary.test_sessions = 8;
    summary.elapsed_ms = 1000 + sessions;
    summary.stats.sessions = sessions;
    summary.stats.started = sessions;
    summary.stats.joined = joins.size();
    summary.stats.ended = sessions - failed;
    summary.stats.failed = failed;
    summary.stats.records_in = 100 * sessions;
    summary.stats.records_out = 10 * sessions;
    for (const std::uint64_t join : joins) summary.stats.join_ms.record(join);
    summary.stats.rtt_ms.record(1);
    if (failed > 0) summary.stats.failures["socket error 111"] = failed;
    summary.thresholds = judge(summary.stats, 50, std::nullopt, failed_limit);
    return summary;
}

TEST(SummaryMergeTest, ALineReadsBackAsTheSameSummary) {
    const Summary original = part("1/2", 4, {3, 7, 120, 9}, 1, 0);
    const Summary back = parse_summary("{\"event\":\"progress\"}\n" + summary_line(original));
    EXPECT_EQ(summary_line(back), summary_line(original));
    EXPECT_FALSE(back.passed());
}

TEST(SummaryMergeTest, CountsAndBucketsAddAndThresholdsAreJudgedAgain) {
    const Summary a = parse_summary(summary_line(part("0/2", 4, {3, 7, 8, 9}, 0, 1)));
    const Summary b = parse_summary(summary_line(part("1/2", 4, {2, 400}, 2, 1)));
    const Summary merged = merge_summaries({a, b});
    EXPECT_EQ(merged.segments, (std::vector<std::string>{"0/2", "1/2"}));
    EXPECT_EQ(merged.stats.sessions, 8u);
    EXPECT_EQ(merged.stats.joined, 6u);
    EXPECT_EQ(merged.stats.failed, 2u);
    EXPECT_EQ(merged.stats.records_in, 800u);
    EXPECT_EQ(merged.stats.failures.at("socket error 111"), 2u);
    EXPECT_EQ(merged.elapsed_ms, 1004u);
    EXPECT_EQ(merged.stats.join_ms.count(), 6u);
    EXPECT_EQ(merged.stats.join_ms.max(), 400u);
    EXPECT_EQ(merged.stats.join_ms.percentile(50), 7u);
    ASSERT_EQ(merged.thresholds.size(), 2u);
    EXPECT_EQ(merged.thresholds[0].name, "max_join_ms_p95");
    EXPECT_FALSE(merged.thresholds[0].held);  // 400 ms is in the top 5 %
    EXPECT_EQ(merged.thresholds[1].name, "max_failed_sessions");
    EXPECT_EQ(merged.thresholds[1].value, 2u);
    EXPECT_FALSE(merged.thresholds[1].held);
    EXPECT_FALSE(merged.passed());
}

struct MismatchCase {
    const char* name;
    Summary second;
    std::string message;
};

TEST(SummaryMergeTest, RefusesSummariesThatDoNotBelongTogether) {
    const Summary first = part("0/2", 4, {3}, 0);
    Summary other_size = part("1/2", 4, {3}, 0);
    other_size.test_sessions = 9;
    Summary other_limit = part("1/2", 4, {3}, 0, 5);
    const std::vector<MismatchCase> cases = {
        {"size", other_size, "merge: the summaries are of tests of different sizes"},
        {"limits", other_limit, "merge: the summaries have different thresholds"},
        {"twice", part("0/2", 4, {3}, 0), "merge: segment 0/2 given twice"},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::error_of([&] { (void)merge_summaries({first, c.second}); }), c.message);
    }
}

TEST(SummaryMergeTest, RefusesTextsThatAreNotSummaries) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not a summary: no \"summary\" line"},
        {"{\"event\":\"progress\"}", "not a summary: no \"summary\" line"},
        {"{\"event\":\"summary\"}", "not a summary: member segments missing"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(test::error_of([&] { (void)parse_summary(text); }), message);
    }
    std::string tampered = summary_line(part("0/1", 4, {3, 4}, 0));
    tampered.replace(tampered.find("[[3,1]"), 6, "[[3,5]");
    EXPECT_THROW((void)parse_summary(tampered), std::runtime_error);
}

} // namespace
} // namespace ravo::swarm
