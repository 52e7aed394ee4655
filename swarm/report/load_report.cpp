/*
 * Renders load statistics as text: a JSON event line for the running test, one for its end, and a
 * short status for a terminal. The helpers build JSON fragments that the two event lines share.
 * Progress and status compare two snapshots, so their rates and latencies describe the last
 * interval while their counts run from the start. The summary uses totals alone. Latencies go out
 * both in whole milliseconds and in microseconds, the latter so that segments can be merged.
 */
#include "swarm/report/load_report.hpp"

#include <algorithm>
#include <cstdio>

#include "shared/text/event_line.hpp"
#include "shared/text/json_escape.hpp"
#include "swarm/report/duration_text.hpp"
#include "swarm/stats/latency_json.hpp"

namespace ravo::swarm {

namespace {

// Rounds to the nearest whole number: 7 more in 2000 ms is (7000 + 1000) / 2000 = 4. A count that
// went down gives 0 instead of wrapping, and an interval of 0 gives the plain difference instead
// of dividing by it.
std::uint64_t per_second(std::uint64_t now, std::uint64_t before, std::uint64_t interval_ms) {
    const std::uint64_t added = now > before ? now - before : 0;
    return interval_ms == 0 ? added : (added * 1000 + interval_ms / 2) / interval_ms;
}

void append_number(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

// The millisecond form: count, percentiles and max in whole ms from the
// microsecond histogram, and the whole-ms buckets as [lower, count].
std::string histogram_object(const LatencyHistogram& latency) {
    const Histogram& whole_ms = latency.whole_ms();
    std::string out = "{\"count\":";
    append_number(out, latency.count());
    const std::pair<const char*, double> points[] = {
        {"p50", 50.0}, {"p90", 90.0}, {"p95", 95.0}, {"p99", 99.0}};
    for (const auto& [key, percent] : points) {
        out += ",\"";
        out += key;
        out += "\":";
        append_number(out, latency.percentile_ms(percent));
    }
    out += ",\"max\":";
    append_number(out, latency.max_ms());
    out += ",\"buckets\":[";
    bool first = true;
    for (std::size_t i = 0; i < Histogram::bucket_count; ++i) {
        // Empty buckets are left out, which is why each entry carries its lower bound.
        if (whole_ms.bucket(i) == 0) {
            continue;
        }
        if (!first) out += ',';
        first = false;
        out += '[';
        append_number(out, Histogram::bucket_lower(i));
        out += ',';
        append_number(out, whole_ms.bucket(i));
        out += ']';
    }
    out += "]}";
    return out;
}

// Maps a failure's text to its count, and gives "{}" when there are none. The text becomes a JSON
// key, so it has to be escaped.
std::string failures_object(const LoadStats& stats) {
    std::string failures = "{";
    bool first = true;
    for (const auto& [text, count] : stats.failures) {
        if (!first) failures += ',';
        first = false;
        failures += '"' + json_escape(text) + "\":" + std::to_string(count);
    }
    return failures + '}';
}

// Every verb's counts, and with `latency` its latency histogram.
std::string checks_object(const LoadStats& stats, bool latency) {
    std::string out = "{";
    bool first = true;
    for (const auto& [verb, check] : stats.checks) {
        if (!first) out += ',';
        first = false;
        out += '"' + json_escape(verb) + "\":{\"sent\":" + std::to_string(check.sent) +
               ",\"ok\":" + std::to_string(check.ok) + ",\"failed\":" +
               std::to_string(check.failed);
        // Progress lines pass false: they carry the latencies of the interval in a separate
        // object, where the totals here would mislead.
        if (latency) {
            out += ",\"latency_ms\":" + histogram_object(check.latency) +
                   ",\"latency_us\":" + latency_us_object(check.latency);
        }
        out += '}';
    }
    return out + '}';
}

} // namespace

// A test without thresholds passes, since all_of is true for an empty list.
bool Summary::passed() const {
    return std::all_of(thresholds.begin(), thresholds.end(),
                       [](const Threshold& threshold) { return threshold.held; });
}

// `before` must be an earlier snapshot of the same statistics as `now`, taken `interval_ms` ago;
// the differences have no meaning otherwise.
std::string progress_line(std::uint64_t elapsed_ms, const LoadStats& now,
                          const LoadStats& before, std::uint64_t interval_ms) {
    // Computed once and used for both the millisecond percentiles and "rtt_us", so the two
    // describe the same samples.
    const LatencyHistogram rtt = now.rtt.since(before.rtt);
    EventLine line;
    line.begin("progress");
    line.number("elapsed_ms", elapsed_ms);
    line.number("connecting", now.connecting);
    line.number("active", now.active);
    line.number("leaving", now.leaving);
    line.number("ended", now.ended);
    line.number("failed", now.failed);
    line.number("dropped_arrivals", now.dropped_arrivals);
    line.number("joins_per_second", per_second(now.joined, before.joined, interval_ms));
    line.number("rtt_samples", rtt.count());
    line.number("rtt_ms_p50", rtt.percentile_ms(50));
    line.number("rtt_ms_p95", rtt.percentile_ms(95));
    line.number("rtt_ms_p99", rtt.percentile_ms(99));
    line.number("records_in_per_second",
                      per_second(now.records_in, before.records_in, interval_ms));
    line.number("records_out_per_second",
                      per_second(now.records_out, before.records_out, interval_ms));
    line.number("checks_sent", now.sent_checks());
    line.number("checks_failed", now.failed_checks());
    // Nested objects are appended as finished JSON, so these strings bring their own leading comma
    // and key.
    line.raw_bytes(",\"failures\":" + failures_object(now));
    line.raw_bytes(",\"checks\":" + checks_object(now, false));
    // What the report's charts need: the interval, the sessions so far and
    // the latencies of the interval in microseconds (exact, to add up
    // segments second by second).
    line.number("interval_ms", interval_ms);
    line.number("started", now.started);
    line.number("joined", now.joined);
    line.raw_bytes(",\"join_us\":" + latency_us_object(now.join.since(before.join)));
    line.raw_bytes(",\"rtt_us\":" + latency_us_object(rtt));
    std::string latencies = ",\"latency_us\":{";
    bool first = true;
    for (const auto& [verb, check] : now.checks) {
        const auto earlier = before.checks.find(verb);
        // A verb missing from `before` was first used in this interval, so its whole histogram
        // belongs to the interval.
        const LatencyHistogram interval = earlier == before.checks.end()
                                              ? check.latency
                                              : check.latency.since(earlier->second.latency);
        if (!first) latencies += ',';
        first = false;
        latencies += '"' + json_escape(verb) + "\":" + latency_us_object(interval);
    }
    line.raw_bytes(latencies + '}');
    // `line` ends with this function, so the caller gets a string of its own.
    return std::string(line.finish());
}

// Unlike the progress line this needs no earlier snapshot: rates are absent and the histograms
// cover the whole run.
std::string summary_line(const Summary& summary) {
    const LoadStats& stats = summary.stats;
    EventLine line;
    line.begin("summary");
    std::string segments = ",\"segments\":[";
    for (std::size_t i = 0; i < summary.segments.size(); ++i) {
        if (i > 0) segments += ',';
        segments += '"' + json_escape(summary.segments[i]) + '"';
    }
    segments += ']';
    line.raw_bytes(segments);
    line.number("test_sessions", summary.test_sessions);
    line.number("sessions", stats.sessions);
    line.number("started", stats.started);
    line.number("joined", stats.joined);
    line.number("ended", stats.ended);
    line.number("failed", stats.failed);
    const std::uint64_t taken = stats.started + stats.dropped_arrivals;
    // Dropped arrivals are listed on their own and so do not count as not started: of 100 sessions
    // with 90 started and 4 dropped, 6 remain. The minimum keeps the unsigned difference at 0 if
    // more were taken than planned.
    line.number("not_started", stats.sessions - std::min(stats.sessions, taken));
    line.number("dropped_arrivals", stats.dropped_arrivals);
    line.number("elapsed_ms", summary.elapsed_ms);
    line.number("records_in", stats.records_in);
    line.number("records_out", stats.records_out);
    line.raw_bytes(",\"join_ms\":" + histogram_object(stats.join));
    line.raw_bytes(",\"rtt_ms\":" + histogram_object(stats.rtt));
    line.raw_bytes(",\"failures\":" + failures_object(stats));
    line.raw_bytes(",\"checks\":" + checks_object(stats, true));
    std::string thresholds = ",\"thresholds\":[";
    for (std::size_t i = 0; i < summary.thresholds.size(); ++i) {
        const Threshold& threshold = summary.thresholds[i];
        if (i > 0) thresholds += ',';
        // For a percentage this holds more than the limit: the quoted text, then an "allowed"
        // member with the count it comes to. Otherwise it is the bare number. Either way it fits
        // after "limit": below.
        const std::string limit =
            threshold.percent ? '"' + threshold.limit_text() + "\",\"allowed\":" +
                                    std::to_string(threshold.allowed)
                              : std::to_string(threshold.limit);
        thresholds += "{\"name\":\"" + threshold.name + "\",\"limit\":" + limit +
                      ",\"value\":" +
                      (threshold.value ? std::to_string(*threshold.value) : std::string("null")) +
                      ",\"held\":" + (threshold.held ? "true" : "false") + "}";
    }
    thresholds += ']';
    line.raw_bytes(thresholds);
    line.flag("passed", summary.passed());
    // The verdict in words comes from the same thresholds as the "passed" flag before it.
    line.text("verdict", verdict_text(summary.thresholds));
    // Microsecond forms, exact for merging.
    line.raw_bytes(",\"join_us\":" + latency_us_object(stats.join));
    line.raw_bytes(",\"rtt_us\":" + latency_us_object(stats.rtt));
    return std::string(line.finish());
}

// The one-line form for people. Session counts are totals, while joins per second and the round
// trip's 95th percentile cover the time since `before`.
std::string status_text(std::uint64_t elapsed_ms, const LoadStats& stats,
                        const LoadStats& before, std::uint64_t interval_ms) {
    const LatencyHistogram rtt = stats.rtt.since(before.rtt);
    char text[256];
    // The size bounds what is written to `text`. Elapsed time is cut to whole seconds, so 1999 ms
    // shows as 1s.
    std::snprintf(text, sizeof text,
                  "ravo-swarm %llus  connecting %llu  active %llu  ended %llu  failed %llu  "
                  "joins/s %llu  rtt p95 %s",
                  static_cast<unsigned long long>(elapsed_ms / 1000),
                  static_cast<unsigned long long>(stats.connecting),
                  static_cast<unsigned long long>(stats.active),
                  static_cast<unsigned long long>(stats.ended),
                  static_cast<unsigned long long>(stats.failed),
                  static_cast<unsigned long long>(per_second(stats.joined, before.joined, interval_ms)),
                  duration_text(rtt.percentile(95)).c_str());
    return text;
}

} // namespace ravo::swarm
