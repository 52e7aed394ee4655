/*
 * Reads the JSON lines of test outputs into per-second figures, adds them up and prints the page.
 * report_files runs the chain: read_run for each file, merge_runs over the results, then
 * report_html. Two kinds of figures are kept apart throughout: phase counts and totals so far are
 * replaced by a later line of the same second, whereas joins and latencies add up within it.
 */
#include "swarm/report/report_series.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "swarm/stats/latency_json.hpp"
#include "swarm/report/report_html.hpp"
#include "swarm/report/summary_merge.hpp"

namespace ravo::swarm {

namespace {

using nlohmann::json;

// A key that is absent, negative, fractional or of another type reads as 0.
std::uint64_t count_or_zero(const json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

void read_latency(const json& object, SecondLatency& into) {
    LatencyHistogram latency;
    read_latency_us(object, latency);
    into.add(latency);
}

// The last second's figures carried on: gauges and counts so far.
ReportSecond carried(const ReportSecond& last) {
    // joins, rtt and latency stay empty, as they belong to one second and would be counted twice
    // if copied.
    ReportSecond next;
    next.connecting = last.connecting;
    next.active = last.active;
    next.leaving = last.leaving;
    next.failed = last.failed;
    next.failures = last.failures;
    return next;
}

} // namespace

void SecondLatency::add(const LatencyHistogram& latency) {
    // Without samples, min has to keep its UINT64_MAX start so that the first real value replaces
    // it.
    if (latency.count() == 0) {
        return;
    }
    for (std::size_t i = 0; i < LatencyHistogram::bucket_count; ++i) {
        if (latency.bucket(i) != 0) buckets[static_cast<std::uint32_t>(i)] += latency.bucket(i);
    }
    count += latency.count();
    min = std::min(min, latency.min());
    max = std::max(max, latency.max());
}

void SecondLatency::add(const SecondLatency& other) {
    // An empty other needs no check: its count and max of 0 and its min of UINT64_MAX change
    // nothing.
    for (const auto& [index, n] : other.buckets) buckets[index] += n;
    count += other.count;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
}

std::uint64_t SecondLatency::percentile(double percent) const {
    if (count == 0) {
        return 0;
    }
    // The rank of the wanted sample, counted from 1: p95 of 10 samples gives ceil(9.5) = 10, p50
    // gives 5. The clamp lifts a rank of 0 to 1.
    auto rank = static_cast<std::uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(count)));
    rank = std::clamp<std::uint64_t>(rank, 1, count);
    std::uint64_t seen = 0;
    // The map runs in ascending bucket order, which the running sum relies on.
    for (const auto& [index, n] : buckets) {
        seen += n;
        if (seen >= rank) {
            // The upper bound of the bucket stands for the sample, held within the range seen: a
            // bound of 127 with a max of 120 gives 120.
            return std::max(min, std::min(LatencyHistogram::bucket_upper(index), max));
        }
    }
    return max;
}

ReportRun read_run(const std::string& text, const std::string& source) {
    ReportRun run;
    run.sources.push_back(source);
    std::istringstream lines(text);
    std::string line;
    std::uint64_t joined_before = 0;
    bool has_summary = false;
    while (std::getline(lines, line)) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object and is skipped.
        const json parsed = json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            continue;
        }
        const std::string event = parsed.value("event", "");
        if (event == "summary") {
            // Only notes that there is a summary; parse_summary reads it from the whole text after
            // the loop.
            has_summary = true;
            continue;
        }
        if (event != "progress") {
            continue;
        }
        try {
            // Rounds to the nearest second: 1499 ms goes to second 1, 1500 ms to second 2.
            const std::uint64_t second = (count_or_zero(parsed, "elapsed_ms") + 500) / 1000;
            // Fills gaps by repeating the figures of the second before; seconds ahead of the first
            // progress line are all zero.
            while (run.seconds.size() <= second) {
                run.seconds.push_back(run.seconds.empty() ? ReportSecond{}
                                                          : carried(run.seconds.back()));
            }
            ReportSecond& at = run.seconds[second];
            at.connecting = count_or_zero(parsed, "connecting");
            at.active = count_or_zero(parsed, "active");
            at.leaving = count_or_zero(parsed, "leaving");
            at.failed = count_or_zero(parsed, "failed");
            if (parsed.contains("joined")) {
                const std::uint64_t joined = count_or_zero(parsed, "joined");
                // joined is a total so far, so the rise counts: 10 and then 25 adds 15, and a
                // total that falls adds 0. Lines at 1600 and 2400 ms share second 2, hence the +=.
                at.joins += joined - std::min(joined, joined_before);
                joined_before = joined;
            } else {
                at.joins += count_or_zero(parsed, "joins_per_second");
            }
            // A line of an older ravo-swarm has no latencies to chart.
            if (const auto rtt = parsed.find("rtt_us"); rtt != parsed.end()) {
                read_latency(*rtt, at.rtt);
            }
            if (const auto latency = parsed.find("latency_us");
                latency != parsed.end() && latency->is_object()) {
                for (const auto& [verb, object] : latency->items()) {
                    read_latency(object, at.latency[verb]);
                }
            }
            if (const auto failures = parsed.find("failures");
                failures != parsed.end() && failures->is_object()) {
                // The line brings totals so far, which replace the carried ones; a line without
                // the field keeps them.
                at.failures.clear();
                for (const auto& [reason, count] : failures->items()) {
                    if (count.is_number_unsigned()) at.failures[reason] = count.get<std::uint64_t>();
                }
            }
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("report: " + source + ": a malformed progress line: " +
                                     error.what());
        }
    }
    if (has_summary) {
        try {
            run.summary = parse_summary(text);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("report: " + source + ": " + error.what());
        }
    } else {
        run.missing_summary = source;
    }
    return run;
}

ReportRun merge_runs(const std::vector<ReportRun>& runs) {
    if (runs.size() == 1) {
        return runs.front();
    }
    ReportRun merged;
    std::size_t length = 0;
    std::vector<Summary> summaries;
    for (const ReportRun& run : runs) {
        merged.sources.insert(merged.sources.end(), run.sources.begin(), run.sources.end());
        length = std::max(length, run.seconds.size());
        if (run.summary) {
            summaries.push_back(*run.summary);
        } else if (merged.missing_summary.empty()) {
            merged.missing_summary = run.missing_summary;
        }
    }
    merged.seconds.resize(length);
    for (const ReportRun& run : runs) {
        for (std::size_t k = 0; k < length; ++k) {
            ReportSecond& into = merged.seconds[k];
            if (run.seconds.empty()) {
                break;
            }
            if (k >= run.seconds.size()) {
                // The segment has ended: its failures stay, no session runs.
                const ReportSecond& last = run.seconds.back();
                // A segment that ended after 3 seconds with 2 failed sessions still adds 2 to each
                // later second, so the totals do not drop.
                into.failed += last.failed;
                for (const auto& [reason, count] : last.failures) into.failures[reason] += count;
                continue;
            }
            const ReportSecond& from = run.seconds[k];
            into.connecting += from.connecting;
            into.active += from.active;
            into.leaving += from.leaving;
            into.failed += from.failed;
            into.joins += from.joins;
            into.rtt.add(from.rtt);
            for (const auto& [verb, latency] : from.latency) into.latency[verb].add(latency);
            for (const auto& [reason, count] : from.failures) into.failures[reason] += count;
        }
    }
    // One run without a summary is enough to leave out the merged one, as the others would not
    // cover the whole test.
    if (merged.missing_summary.empty() && !summaries.empty()) {
        merged.summary = merge_summaries(summaries);
    }
    return merged;
}

int report_files(const std::vector<std::string>& paths) {
    std::vector<ReportRun> runs;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("report: cannot read " + path);
        }
        std::ostringstream text;
        text << in.rdbuf();
        runs.push_back(read_run(text.str(), path));
    }
    // The page is complete before output starts, so an unreadable file or a failed merge prints no
    // partial page.
    const std::string page = report_html(merge_runs(runs));
    std::cout.write(page.data(), static_cast<std::streamsize>(page.size()));
    std::cout.flush();
    return 0;
}

} // namespace ravo::swarm
