/*
 * Checks how the text a load run prints becomes a series of seconds and then a self-contained HTML
 * page. output_of plays the run, building its text with the same progress_line and summary_line
 * writers whose output the reader must understand. read_run parses one such text, merge_runs lays
 * several on one time axis, and report_html draws the result. The tests share no state, as each
 * builds its own text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "swarm/report/html_escape.hpp"
#include "swarm/report/load_report.hpp"
#include "swarm/report/report_html.hpp"
#include "swarm/report/report_series.hpp"

namespace ravo::swarm {
namespace {

// One segment's output: a progress line a second with `active` sessions
// and one round trip of `rtt_us` each, then its summary.
struct Segment {
    const char* name;
    std::size_t seconds;
    std::uint64_t active;
    std::uint64_t rtt_us;
    std::string failure;  // one session failed with it in the last second
};

// The counters in now only grow, and before keeps the previous line's copy, so progress_line can
// tell what a single second added. With 3 active sessions the first line accounts for 3 joins and
// the later ones for none, because joined stays at 3.
std::string output_of(const Segment& segment) {
    std::string text = "not json, skipped\n";
    LoadStats before;
    LoadStats now;
    now.sessions = segment.active + 1;
    for (std::size_t k = 1; k <= segment.seconds; ++k) {
        now.active = segment.active;
        now.started = now.joined = segment.active;
        now.rtt.record(segment.rtt_us);
        now.checks["who"].sent += 1;
        now.checks["who"].ok += 1;
        now.checks["who"].latency.record(segment.rtt_us * 2);
        if (k == segment.seconds && !segment.failure.empty()) {
            now.failed = 1;
            now.failures[segment.failure] = 1;
        }
        // The extra 3 ms put each line just past a whole second. Line k belongs at index k of the
        // series, so 4 lines fill indexes 1 to 4 and the series has 5 entries.
        text += progress_line(k * 1000 + 3, now, before, 1000);
        before = now;
    }
    Summary summary;
    summary.segments = {segment.name};
    summary.test_sessions = 10;
    summary.elapsed_ms = segment.seconds * 1000;
    summary.stats = now;
    // A share is counted in hundredths of a percent, so {100, true} allows 1 %. Limits and test
    // size are the same for all segments, since summaries that differ in either are refused when
    // merged.
    summary.thresholds = judge(now, Limits{{}, {}, {100, true}, {100, true}});
    return text + summary_line(summary);
}

TEST(ReportTest, SegmentsAddUpSecondBySecond) {
    const Segment a{"0/2", 4, 3, 200, ""};
    const Segment b{"1/2", 2, 5, 90000, "connect timed out"};
    const ReportRun run = merge_runs({read_run(output_of(a), "a"), read_run(output_of(b), "b")});
    ASSERT_EQ(run.seconds.size(), 5u);
    EXPECT_EQ(run.sources, (std::vector<std::string>{"a", "b"}));
    // Seconds 1 and 2 have both segments; after b ended only a's sessions
    // run, but b's failure is still counted.
    EXPECT_EQ(run.seconds[1].active, 8u);
    EXPECT_EQ(run.seconds[2].active, 8u);
    EXPECT_EQ(run.seconds[3].active, 3u);
    EXPECT_EQ(run.seconds[2].failed, 1u);
    EXPECT_EQ(run.seconds[4].failed, 1u);
    EXPECT_EQ(run.seconds[4].failures.at("connect timed out"), 1u);
    // All sessions join in the first second, 3 of a and 5 of b; after that joined no longer
    // changes.
    EXPECT_EQ(run.seconds[1].joins, 8u);
    EXPECT_EQ(run.seconds[2].joins, 0u);
    // The latencies of a second add exactly: one round trip of each.
    EXPECT_EQ(run.seconds[2].rtt.count, 2u);
    LatencyHistogram both;
    both.record(200);
    both.record(90000);
    for (const double p : {50.0, 99.0}) {
        EXPECT_EQ(run.seconds[2].rtt.percentile(p), both.percentile(p)) << p;
    }
    EXPECT_EQ(run.seconds[3].rtt.count, 1u);
    EXPECT_EQ(run.seconds[2].latency.at("who").count, 2u);
    // The summaries are merged as by ravo-swarm merge.
    ASSERT_TRUE(run.summary.has_value());
    EXPECT_EQ(run.summary->segments, (std::vector<std::string>{"0/2", "1/2"}));
    EXPECT_EQ(run.summary->stats.rtt.count(), 6u);
}

TEST(ReportTest, APageOfEveryChartThatFetchesNothingAndEscapesTheRunsTexts) {
    // Holds all five characters that HTML escaping replaces. Its script tag also makes the search
    // for fetching tags below fail if the reason reaches the page unescaped.
    const std::string hostile = "login refused: <script>alert('x')</script> & \"more\"";
    const Segment a{"0/1", 3, 2, 500, hostile};
    const std::string page = report_html(read_run(output_of(a), "<run>.jsonl"));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    for (const char* title : {"Sessions", "Joins per second", "Round trip", "Result latency: who",
                              "Failures by reason, so far", "Thresholds"}) {
        EXPECT_NE(page.find(title), std::string::npos) << title;
    }
    EXPECT_GE(std::count(page.begin(), page.end(), '\n'), 3);
    EXPECT_NE(page.find("<polyline class=\"series\""), std::string::npos);
    // Nothing to fetch: no scripts, links, images or frames, and the only
    // address is the SVG namespace's.
    for (const char* fetching : {"<script", "<link", "<img", "<iframe", "url(", "@import"}) {
        EXPECT_EQ(page.find(fetching), std::string::npos) << fetching;
    }
    std::size_t at = 0;
    while ((at = page.find("http", at)) != std::string::npos) {
        EXPECT_EQ(page.compare(at, 26, "http://www.w3.org/2000/svg"), 0) << page.substr(at, 40);
        // Steps past this match, or find would return the same position forever.
        ++at;
    }
    EXPECT_NE(page.find(html_escape(hostile)), std::string::npos);
    EXPECT_NE(page.find("&lt;run&gt;.jsonl"), std::string::npos);
    // Pins the escaped form itself, because the search for the hostile text compares with
    // html_escape's own output. The control byte 0x01 becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(html_escape("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&#39;\xEF\xBF\xBD");
}

TEST(ReportTest, ARunWithoutASummaryIsChartedAndSaysSo) {
    const std::string text = output_of({"0/1", 2, 1, 300, ""});
    // Cuts at the start of the summary line, so both progress lines stay whole.
    const std::string cut = text.substr(0, text.rfind("{\"event\":\"summary\""));
    const ReportRun run = read_run(cut, "cut.jsonl");
    EXPECT_FALSE(run.summary.has_value());
    EXPECT_EQ(run.seconds.size(), 3u);
    const std::string page = report_html(run);
    EXPECT_NE(page.find("no summary: cut.jsonl has no summary line"), std::string::npos);
    EXPECT_EQ(page.find("<h2>Thresholds"), std::string::npos);
}

} // namespace
} // namespace ravo::swarm
