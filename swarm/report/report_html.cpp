/*
 * Builds the report of a run as one string, from top to bottom: heading and sources, verdict,
 * charts, then tables. The charts draw on the per-second figures, while the verdict and the tables
 * need the summary and give way to a notice when the run has none. Chart series get one value per
 * second, in the order of the seconds, so that index k means the same second on all lines of a
 * chart. Text for the tables passes through cell, which escapes it.
 */
#include "swarm/report/report_html.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "swarm/report/duration_text.hpp"
#include "swarm/report/html_escape.hpp"
#include "swarm/report/svg_chart.hpp"

namespace ravo::swarm {

namespace {

constexpr std::size_t max_reason_lines = 7;  // then the rest as "other"
// NaN stands for a second without samples; a plain 0 would look like a measured latency of 0 ms.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// Goes into the page's style element as it is. The classes passed, failed, held and breached and
// the table class thresholds are written out by report_html and tables below, so a rename has to
// happen in both places.
constexpr const char* style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px auto; max-width: 920px; color: #222; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; } h2 { font-size: 17px; margin: 28px 0 8px; }
.sources { color: #666; margin: 0 0 12px; }
.verdict { font-weight: 600; padding: 8px 12px; border-radius: 4px; }
.verdict.passed { background: #e6f4ea; color: #1e6b35; } .verdict.failed { background: #fce8e6; color: #a1271c; }
svg.chart { width: 100%; height: auto; display: block; margin: 8px 0 18px; }
svg .title { font-size: 15px; font-weight: 600; fill: #222; } svg .legend { font-size: 12px; fill: #333; }
svg .axis { font-size: 11px; fill: #666; } svg .grid { stroke: #e3e3e3; stroke-width: 1; }
table { border-collapse: collapse; margin: 4px 0 12px; } th, td { padding: 3px 10px; text-align: right; }
th:first-child, td:first-child, .thresholds td:nth-child(2), .thresholds th:nth-child(2) { text-align: left; } thead th { border-bottom: 1px solid #bbb; }
tbody tr:nth-child(even) { background: #f6f6f6; } .held { color: #1e6b35; } .breached { color: #a1271c; }
)";

// Latencies are held in microseconds and charted in milliseconds: 1500 becomes 1.5.
double ms(std::uint64_t us) {
    return static_cast<double>(us) / 1000.0;
}

// Turns one latency entry per second into three series of equal length. A null entry, which charts
// passes for a second that lacks the verb, and an entry with no samples both yield NaN. The null
// test has to come first, as the count is read right after it.
std::vector<ChartSeries> percentile_series(const std::vector<const SecondLatency*>& seconds) {
    std::vector<ChartSeries> out = {{"p50", {}}, {"p95", {}}, {"p99", {}}};
    for (const SecondLatency* latency : seconds) {
        const bool empty = latency == nullptr || latency->count == 0;
        out[0].values.push_back(empty ? none : ms(latency->percentile(50)));
        out[1].values.push_back(empty ? none : ms(latency->percentile(95)));
        out[2].values.push_back(empty ? none : ms(latency->percentile(99)));
    }
    return out;
}

std::string charts(const ReportRun& run) {
    const std::vector<ReportSecond>& seconds = run.seconds;
    std::string out;
    std::vector<ChartSeries> sessions = {
        {"active", {}}, {"connecting", {}}, {"leaving", {}}, {"failed so far", {}}};
    ChartSeries joins{"joins", {}};
    std::vector<const SecondLatency*> rtt;
    for (const ReportSecond& second : seconds) {
        sessions[0].values.push_back(static_cast<double>(second.active));
        sessions[1].values.push_back(static_cast<double>(second.connecting));
        sessions[2].values.push_back(static_cast<double>(second.leaving));
        sessions[3].values.push_back(static_cast<double>(second.failed));
        joins.values.push_back(static_cast<double>(second.joins));
        // Keeps a pointer into run.seconds, not a copy; it stays valid because run is const and
        // outlives this call.
        rtt.push_back(&second.rtt);
    }
    out += svg_line_chart("Sessions", "", sessions);
    out += svg_line_chart("Joins per second", "", {joins});
    out += svg_line_chart("Round trip", "ms", percentile_series(rtt));

    std::vector<std::string> verbs;
    std::map<std::string, std::uint64_t> reasons;
    for (const ReportSecond& second : seconds) {
        for (const auto& [verb, latency] : second.latency) {
            // Takes a verb once, and only if it has samples in this second; a verb without samples
            // in the whole run gets no chart.
            if (latency.count > 0 && std::find(verbs.begin(), verbs.end(), verb) == verbs.end()) {
                verbs.push_back(verb);
            }
        }
    }
    if (!seconds.empty()) {
        // Failures are counted so far, so the last second holds the latest total of its reasons.
        reasons = seconds.back().failures;
    }
    std::sort(verbs.begin(), verbs.end());
    for (const std::string& verb : verbs) {
        std::vector<const SecondLatency*> latency;
        for (const ReportSecond& second : seconds) {
            const auto found = second.latency.find(verb);
            latency.push_back(found == second.latency.end() ? nullptr : &found->second);
        }
        out += svg_line_chart("Result latency: " + verb, "ms", percentile_series(latency));
    }

    // The reasons with the most failures at the end get a line each.
    std::vector<std::pair<std::string, std::uint64_t>> ranked(reasons.begin(), reasons.end());
    // The map hands the reasons over in alphabetical order, and the stable sort keeps that order
    // among equal counts.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<ChartSeries> failures;
    const std::size_t lines = std::min(ranked.size(), max_reason_lines);
    for (std::size_t i = 0; i < lines; ++i) failures.push_back({ranked[i].first, {}});
    // With 9 reasons, the top 7 get lines of their own and the last 2 are added up as "other".
    // That series is pushed last so that back() finds it below.
    const bool other = ranked.size() > lines;
    if (other) failures.push_back({"other", {}});
    if (failures.empty()) failures.push_back({"none", {}});
    for (const ReportSecond& second : seconds) {
        // rest starts as the total of the second and loses the counts that have their own line: a
        // total of 10 with lines at 4 and 3 leaves 3. It cannot wrap below zero, as what is
        // subtracted was part of the sum.
        std::uint64_t rest = 0;
        for (const auto& [reason, count] : second.failures) rest += count;
        for (std::size_t i = 0; i < lines; ++i) {
            const auto found = second.failures.find(ranked[i].first);
            const std::uint64_t count = found == second.failures.end() ? 0 : found->second;
            failures[i].values.push_back(static_cast<double>(count));
            rest -= count;
        }
        if (other) failures.back().values.push_back(static_cast<double>(rest));
        // Without a reason to chart, the "none" line still needs a value per second and stays flat
        // at 0.
        if (lines == 0) failures.back().values.push_back(0);
    }
    out += svg_line_chart("Failures by reason, so far", "sessions", failures);
    return out;
}

// Callers pass plain text, not markup: tags given here would show up as text.
std::string cell(const std::string& text) {
    return "<td>" + html_escape(text) + "</td>";
}

std::string latency_row(const std::string& name, const LatencyHistogram& latency) {
    std::string row = "<tr>" + cell(name) + cell(std::to_string(latency.count()));
    // The order has to match the headings of the latency table in tables.
    for (const std::uint64_t value :
         {latency.min(), latency.mean(), latency.percentile(50), latency.percentile(90),
          latency.percentile(95), latency.percentile(99), latency.max()}) {
        // A histogram without samples shows dashes, to set it apart from real zeros.
        row += cell(latency.count() == 0 ? "-" : duration_text(value));
    }
    return row + "</tr>";
}

std::string tables(const Summary& summary) {
    const LoadStats& stats = summary.stats;
    std::string out = "<h2>Summary</h2>";
    std::string segments;
    for (const std::string& segment : summary.segments) {
        segments += (segments.empty() ? "" : ", ") + segment;
    }
    // The cells follow the order of the headings. The min keeps "not started" from wrapping: 100
    // sessions with 80 started give 20, and 105 started would give 0. duration_text takes
    // microseconds here, hence elapsed_ms times 1000.
    out += "<table class=\"sessions\"><thead><tr><th>sessions</th><th>of the test</th><th>started"
           "</th><th>joined</th><th>ended</th><th>failed</th><th>not started</th><th>elapsed</th>"
           "<th>segments</th></tr></thead><tbody><tr>" +
           cell(std::to_string(stats.sessions)) + cell(std::to_string(summary.test_sessions)) +
           cell(std::to_string(stats.started)) + cell(std::to_string(stats.joined)) +
           cell(std::to_string(stats.ended)) + cell(std::to_string(stats.failed)) +
           cell(std::to_string(stats.sessions - std::min(stats.sessions, stats.started))) +
           cell(duration_text(summary.elapsed_ms * 1000)) + cell(segments) + "</tr></tbody></table>";

    out += "<h2>Failures</h2><table class=\"failures\"><thead><tr><th>reason</th><th>sessions</th>"
           "</tr></thead><tbody>";
    for (const auto& [reason, count] : stats.failures) {
        out += "<tr>" + cell(reason) + cell(std::to_string(count)) + "</tr>";
    }
    if (stats.failures.empty()) out += "<tr><td>none</td><td>0</td></tr>";
    out += "</tbody></table>";

    out += "<h2>Checks</h2><table class=\"checks\"><thead><tr><th>verb</th><th>sent</th><th>ok</th>"
           "<th>failed</th></tr></thead><tbody>";
    for (const auto& [verb, check] : stats.checks) {
        out += "<tr>" + cell(verb) + cell(std::to_string(check.sent)) + cell(std::to_string(check.ok)) +
               cell(std::to_string(check.failed)) + "</tr>";
    }
    if (stats.checks.empty()) out += "<tr><td>none</td><td>0</td><td>0</td><td>0</td></tr>";
    out += "</tbody></table>";

    out += "<h2>Latency</h2><table class=\"latency\"><thead><tr><th></th><th>count</th><th>min</th>"
           "<th>mean</th><th>p50</th><th>p90</th><th>p95</th><th>p99</th><th>max</th></tr></thead>"
           "<tbody>" +
           latency_row("join", stats.join) + latency_row("round trip", stats.rtt);
    // A verb that was checked but has no latency samples still gets a row, filled with dashes by
    // latency_row.
    for (const auto& [verb, check] : stats.checks) {
        out += latency_row(verb + " result", check.latency);
    }
    out += "</tbody></table>";

    out += "<h2>Thresholds</h2><table class=\"thresholds\"><thead><tr><th></th><th>rule</th>"
           "<th>limit</th><th>value</th></tr></thead><tbody>";
    for (const Threshold& threshold : summary.thresholds) {
        out += std::string("<tr class=\"") + (threshold.held ? "held" : "breached") + "\"><td>" +
               (threshold.held ? "✓" : "✗") + "</td>" + cell(threshold.name) + cell(threshold.limit_shown()) + cell(threshold.value_shown()) +
               "</tr>";
    }
    out += "</tbody></table>";
    return out;
}

} // namespace

std::string report_html(const ReportRun& run) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>ravo-swarm report</title><style>";
    out += style;
    out += "</style></head><body>\n<h1>ravo-swarm report</h1><p class=\"sources\">";
    for (std::size_t i = 0; i < run.sources.size(); ++i) {
        out += (i > 0 ? ", " : "") + html_escape(run.sources[i]);
    }
    out += " &middot; " + std::to_string(run.seconds.size()) + " s of progress</p>\n";
    // A run without a summary is shown as failed and names the file that lacks it; the charts
    // below are still drawn from the seconds that were read.
    if (run.summary) {
        const bool passed = run.summary->passed();
        out += std::string("<p class=\"verdict ") + (passed ? "passed" : "failed") + "\">" +
               html_escape(verdict_text(run.summary->thresholds)) + "</p>\n";
    } else {
        out += "<p class=\"verdict failed\">no summary: " + html_escape(run.missing_summary) +
               " has no summary line (the run did not finish)</p>\n";
    }
    out += charts(run);
    if (run.summary) {
        out += tables(*run.summary);
    }
    out += "\n</body></html>\n";
    return out;
}

} // namespace ravo::swarm
