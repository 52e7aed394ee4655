#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "swarm/stats/latency_histogram.hpp"
#include "swarm/report/load_report.hpp"

namespace ravo::swarm {

// The latencies of one second, only its non-empty buckets kept (a report
// holds thousands of seconds).
struct SecondLatency {
    std::map<std::uint32_t, std::uint64_t> buckets;  // LatencyHistogram's
    std::uint64_t count = 0;
    std::uint64_t min = UINT64_MAX;
    std::uint64_t max = 0;

    void add(const LatencyHistogram& latency);
    void add(const SecondLatency& other);
    // As LatencyHistogram::percentile.
    std::uint64_t percentile(double percent) const;
};

// One second of a test, all segments added up: the sessions in each phase
// at its end, the failed sessions and failures by reason so far, and the
// joins and latencies within it.
struct ReportSecond {
    std::uint64_t connecting = 0;
    std::uint64_t active = 0;
    std::uint64_t leaving = 0;
    std::uint64_t failed = 0;
    std::uint64_t joins = 0;
    SecondLatency rtt;
    std::map<std::string, SecondLatency> latency;  // by verb
    std::map<std::string, std::uint64_t> failures;    // so far, by text
};

// What a report shows: the seconds from the start (second k holds the
// progress line nearest to k s), and the merged summary when every file
// has one.
struct ReportRun {
    std::vector<std::string> sources;  // the files, in order
    std::vector<ReportSecond> seconds;
    std::optional<Summary> summary;
    std::string missing_summary;  // why there is none: the file without one
};

// Reads one segment's output (its progress lines and summary; other lines
// are skipped) named `source`, as a run of its own.
ReportRun read_run(const std::string& text, const std::string& source);

// Adds up the runs of the segments of one test, second by second: a segment
// that ended counts its last figures of failures and none in a phase.
// Raises std::runtime_error (as merge) when the summaries do not belong
// together.
ReportRun merge_runs(const std::vector<ReportRun>& runs);

// `ravo-swarm report FILE...`: the HTML page of the files' runs on
// standard output; returns 0. Raises std::runtime_error "report: cannot
// read FILE" or the merge's error.
int report_files(const std::vector<std::string>& paths);

} // namespace ravo::swarm
