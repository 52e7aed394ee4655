/*
 * Checks that summaries of separate segments survive being written and read back, add up exactly,
 * and are refused when they do not fit together. part builds a consistent summary from a few
 * numbers, and most tests pass it through summary_line and parse_summary or merge_summaries.
 * Thresholds follow from the counts through judge, so a merge has to judge the sums anew instead
 * of combining the verdicts of its parts. The remaining tests cover the rules themselves and how
 * allowances are read.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "swarm/report/load_report.hpp"
#include "swarm/report/summary_merge.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

// Derives all counts from a few inputs so that expected sums can be worked out by hand. Join times
// are given in milliseconds and recorded in microseconds, and each login takes half its join time:
// a join of 400 records 400,000 and 200,000 µs. failed must not exceed sessions, because the
// unsigned subtractions would wrap. An allowance left out permits no failures.
Summary part(const char* segment, std::uint64_t sessions, std::vector<std::uint64_t> joins,
             std::uint64_t failed, Allowance failed_limit = {}, Allowance checks_limit = {}) {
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
    for (const std::uint64_t join : joins) summary.stats.join.record(join * 1000);
    summary.stats.rtt.record(1000);
    if (failed > 0) summary.stats.failures["socket error 111"] = failed;
    CheckStats& login = summary.stats.checks["login"];
    login.sent = sessions;
    login.ok = sessions - failed;
    login.failed = failed;
    for (const std::uint64_t join : joins) login.latency.record(join * 500);
    CheckStats& say = summary.stats.checks["say"];
    say.sent = 2 * sessions;
    say.ok = 2 * sessions;
    say.latency.record(sessions * 1000);
    Limits limits;
    limits.max_join_ms_p95 = 50;
    limits.max_failed_sessions = failed_limit;
    limits.max_failed_checks = checks_limit;
    // Must come after all the counts are filled in, since judge works from the stats as they are
    // now.
    summary.thresholds = judge(summary.stats, limits);
    return summary;
}

// Compares the written lines instead of the members, so whatever the line carries is covered. The
// progress line in front shows that the reader looks for the summary among other events. The
// summary fails because 1 session failed and none may.
TEST(SummaryMergeTest, ALineReadsBackAsTheSameSummary) {
    const Summary original = part("1/2", 4, {3, 7, 120, 9}, 1, {}, {25, true});
    const Summary back = parse_summary("{\"event\":\"progress\"}\n" + summary_line(original));
    EXPECT_EQ(summary_line(back), summary_line(original));
    EXPECT_FALSE(back.passed());
}

TEST(SummaryMergeTest, CountsAndBucketsAddAndThresholdsAreJudgedAgain) {
    // Both parts go through their text form first, so the line itself must carry all that a merge
    // needs.
    const Summary a = parse_summary(summary_line(part("0/2", 4, {3, 7, 8, 9}, 0, {1}, {1000, true})));
    const Summary b = parse_summary(summary_line(part("1/2", 4, {2, 400}, 2, {1}, {1000, true})));
    const Summary merged = merge_summaries({a, b});
    EXPECT_EQ(merged.segments, (std::vector<std::string>{"0/2", "1/2"}));
    EXPECT_EQ(merged.stats.sessions, 8u);
    EXPECT_EQ(merged.stats.joined, 6u);
    EXPECT_EQ(merged.stats.failed, 2u);
    EXPECT_EQ(merged.stats.records_in, 800u);
    EXPECT_EQ(merged.stats.failures.at("socket error 111"), 2u);
    // Each part ran 1004 ms; segments run side by side, so their times are not summed to 2008.
    EXPECT_EQ(merged.elapsed_ms, 1004u);
    EXPECT_EQ(merged.stats.join.count(), 6u);
    EXPECT_EQ(merged.stats.join.max_ms(), 400u);
    // The joins in order are 2, 3, 7, 8, 9 and 400 ms, and the third of the six is the median.
    EXPECT_EQ(merged.stats.join.percentile_ms(50), 7u);
    // The checks add up by verb, their latencies bucket by bucket.
    ASSERT_EQ(merged.stats.checks.size(), 2u);
    const CheckStats& login = merged.stats.checks.at("login");
    EXPECT_EQ(login.sent, 8u);
    EXPECT_EQ(login.ok, 6u);
    EXPECT_EQ(login.failed, 2u);
    EXPECT_EQ(login.latency.count(), 6u);
    EXPECT_EQ(login.latency.max_ms(), 200u);
    EXPECT_EQ(merged.stats.checks.at("say").sent, 16u);
    ASSERT_EQ(merged.thresholds.size(), 4u);
    EXPECT_EQ(merged.thresholds[0].name, "min_joined_sessions");
    EXPECT_TRUE(merged.thresholds[0].held);
    EXPECT_EQ(merged.thresholds[1].name, "max_failed_sessions");
    // The allowance of 1 session holds for the whole test and is not added up per part, so the 2
    // failures of the second part break it.
    EXPECT_EQ(merged.thresholds[1].value, 2u);
    EXPECT_FALSE(merged.thresholds[1].held);
    // 10 % of the 24 checks sent in both parts: 2 allowed, 2 failed.
    EXPECT_EQ(merged.thresholds[2].name, "max_failed_checks");
    // Sent are 8 logins and 16 says, and 10 % of 24 is 2.4, cut to 2. The second part alone would
    // break this rule: it sent 12 checks, may lose 1 and lost 2.
    EXPECT_EQ(merged.thresholds[2].allowed, 2u);
    EXPECT_EQ(merged.thresholds[2].value, 2u);
    EXPECT_TRUE(merged.thresholds[2].held);
    EXPECT_EQ(merged.thresholds[3].name, "max_join_ms_p95");
    EXPECT_FALSE(merged.thresholds[3].held);  // 400 ms is in the top 5 %
    EXPECT_FALSE(merged.passed());
    // Two rules are broken here, failed sessions and join time, but the verdict names only the
    // first in threshold order.
    EXPECT_NE(summary_line(merged).find(
                  R"x("verdict":"failed: 2 sessions failed, 1 allowed (max_failed_sessions 1)")x"),
              std::string::npos)
        << summary_line(merged);
}

// Each second is merged after the same first summary, and message is the whole error text
// expected.
struct MismatchCase {
    const char* name;
    Summary second;
    std::string message;
};

TEST(SummaryMergeTest, RefusesSummariesThatDoNotBelongTogether) {
    const Summary first = part("0/2", 4, {3}, 0);
    Summary other_size = part("1/2", 4, {3}, 0);
    // Changed after judging, so the thresholds still match and only the test size differs.
    other_size.test_sessions = 9;
    Summary other_limit = part("1/2", 4, {3}, 0, {5});
    // A share of 0 % permits as few failures as a count of 0, yet the two kinds still count as
    // different thresholds.
    Summary other_kind = part("1/2", 4, {3}, 0, {0, true});
    const std::vector<MismatchCase> cases = {
        {"size", other_size, "merge: the summaries are of tests of different sizes"},
        {"limits", other_limit, "merge: the summaries have different thresholds"},
        {"count against share", other_kind, "merge: the summaries have different thresholds"},
        {"twice", part("0/2", 4, {3}, 0), "merge: segment 0/2 given twice"},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::error_of([&] { (void)merge_summaries({first, c.second}); }), c.message);
    }
}

// The rules with nothing allowed: one failed session, one failed check or
// no join at all fails the test, and the verdict names the rule.
TEST(SummaryMergeTest, WithoutAllowancesAnyFailureDecides) {
    // The counts are set independently and need not add up to a possible run: in the second case 3
    // of 3 sessions joined and 1 failed. This lets each case break a single rule.
    struct Case {
        const char* name;
        std::uint64_t joined;
        std::uint64_t failed_sessions;
        std::uint64_t failed_checks;
        bool passed;
        const char* verdict;
    };
    const std::vector<Case> cases = {
        {"clean", 3, 0, 0, true, "passed: every rule held"},
        {"a session", 3, 1, 0, false,
         "failed: 1 sessions failed, 0 allowed (max_failed_sessions 0)"},
        {"a check", 3, 0, 1, false, "failed: 1 checks failed, 0 allowed (max_failed_checks 0)"},
        {"nobody joined", 0, 0, 0, false, "failed: no session joined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadStats stats;
        stats.sessions = 3;
        stats.joined = c.joined;
        stats.failed = c.failed_sessions;
        stats.checks["who"].sent = 3;
        stats.checks["who"].failed = c.failed_checks;
        const std::vector<Threshold> thresholds = judge(stats, Limits{});
        // Only the thresholds are filled in, since passed() decides from them.
        Summary summary;
        summary.thresholds = thresholds;
        EXPECT_EQ(summary.passed(), c.passed);
        EXPECT_EQ(verdict_text(thresholds), c.verdict);
    }
}

TEST(SummaryMergeTest, AllowancesReadAsCountsOrShares) {
    // Each case gives the text, the total it applies to, the failures allowed and the text printed
    // back. Shares are cut to whole failures: 0.25 % of 999 is 2.4975, so 2 are allowed.
    const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> cases = {
        {"0", 1000, 0, "0"}, {"7", 1000, 7, "7"}, {"1%", 1000, 10, "1%"},
        {"0.5%", 1000, 5, "0.5%"}, {"0.25%", 999, 2, "0.25%"}, {"100%", 3, 3, "100%"}};
    for (const auto& [text, total, allowed, back] : cases) {
        SCOPED_TRACE(text);
        const Allowance allowance = parse_allowance(text, 100000);
        EXPECT_EQ(allowance.allowed(total), allowed);
        EXPECT_EQ(allowance.text(), back);
    }
    // A share takes at most two decimals, needs a digit after its point and cannot exceed 100 %.
    // The count 100001 is one above the limit of 100000 passed in.
    for (const char* refused : {"", "%", "-1", "1.234%", "101%", "1e3", "100001", "1.%", "a%"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW((void)parse_allowance(refused, 100000), std::runtime_error);
    }
}

// A summary of a ravo-swarm before the microsecond histograms has only the
// millisecond forms, which cannot be added to microseconds exactly.
TEST(SummaryMergeTest, RefusesSummariesWithoutTheMicrosecondForms) {
    const std::string line = summary_line(part("0/1", 4, {3, 4}, 0));
    // Cuts the line in front of its first microsecond member and closes the object again, so the
    // text stays valid JSON and only those members are gone.
    const std::string older = line.substr(0, line.find(",\"join_us\":")) + "}\n";
    EXPECT_EQ(test::error_of([&] { (void)parse_summary(older); }),
              "not a summary: member join_us missing (a summary of an older ravo-swarm; merge it "
              "with that version)");
    // The millisecond and microsecond forms must count the same values.
    std::string mismatched = line;
    const std::size_t us = mismatched.find("\"join_us\":{\"count\":2");
    ASSERT_NE(us, std::string::npos) << line;
    mismatched.replace(us, 21, "\"join_us\":{\"count\":3");
    EXPECT_THROW((void)parse_summary(mismatched), std::runtime_error);
}

TEST(SummaryMergeTest, RefusesTextsThatAreNotSummaries) {
    // An event that calls itself a summary but has no members is reported by the first one
    // missing, segments.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not a summary: no \"summary\" line"},
        {"{\"event\":\"progress\"}", "not a summary: no \"summary\" line"},
        {"{\"event\":\"summary\"}", "not a summary: member segments missing"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(test::error_of([&] { (void)parse_summary(text); }), message);
    }
    std::string tampered = summary_line(part("0/1", 4, {3, 4}, 0));
    // Raises the count of the 3 ms bucket from 1 to 5, so the buckets no longer add up to the 2
    // joins recorded. If the text were not found, replace would throw outside EXPECT_THROW and the
    // test would fail instead of passing unnoticed.
    tampered.replace(tampered.find("[[3,1]"), 6, "[[3,5]");
    EXPECT_THROW((void)parse_summary(tampered), std::runtime_error);
}

} // namespace
} // namespace ravo::swarm
