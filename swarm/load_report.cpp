/*
 * Judges the figures of a load test against its limits and puts them into words, event lines and a
 * terminal status. judge turns statistics and limits into a list of thresholds; the summary line,
 * the verdict and the passed flag read that list without judging again, and limits_of turns it
 * back into limits. Rates and interval latencies come from two snapshots, so the caller must pass
 * the statistics of the previous report together with the time between the two.
 */
#include "swarm/load_report.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "shared/text/event_line.hpp"
#include "shared/text/json_escape.hpp"
#include "swarm/duration_text.hpp"
#include "swarm/latency_json.hpp"

namespace ravo::swarm {

namespace {

// Rounds to the nearest whole number by adding half the divisor first: 7 more in 2000 ms gives
// (7000 + 1000) / 2000 = 4. A count that went down gives 0 instead of wrapping around, and an
// interval of 0 returns the plain difference instead of dividing by zero.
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
    // The index cannot tell whether a comma is due, because empty buckets before this one leave
    // nothing in the text.
    bool first = true;
    for (std::size_t i = 0; i < Histogram::bucket_count; ++i) {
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

std::string failures_object(const LoadStats& stats) {
    std::string failures = "{";
    bool first = true;
    for (const auto& [text, count] : stats.failures) {
        if (!first) failures += ',';
        first = false;
        // The failure text becomes a JSON key, so it has to be escaped like any string value.
        // Without failures the result is "{}".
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
        // The summary asks for the histograms here; the progress line does not, because it writes
        // the latencies of its interval in a field of its own.
        if (latency) {
            out += ",\"latency_ms\":" + histogram_object(check.latency) +
                   ",\"latency_us\":" + latency_us_object(check.latency);
        }
        out += '}';
    }
    return out + '}';
}

} // namespace

// Built from the limit as given, not from the count in `allowed`, so a percentage is shown as a
// percentage.
std::string Threshold::limit_text() const {
    return Allowance{limit, percent}.text();
}

// The order of the entries matters: verdict_text reports the first one that is breached, so a test
// in which nobody joined is reported as such before its other breaches.
std::vector<Threshold> judge(const LoadStats& stats, const Limits& limits) {
    std::vector<Threshold> out;
    auto add = [&out](const char* name, std::uint64_t limit, std::optional<std::uint64_t> value) {
        // A missing value makes `held` false, whatever the limit is. The limit is already a count
        // here, so it also serves as the allowed count.
        Threshold threshold{name, limit, false, limit, value, value.has_value() && *value <= limit};
        out.push_back(threshold);
    };
    // A percentage becomes a count only here, where the total is known: 1% is kept as 100
    // hundredths, and of 1000 sessions it allows 10, so 10 failures hold and 11 breach.
    auto allow = [&out](const char* name, const Allowance& allowance, std::uint64_t total,
                        std::uint64_t value) {
        const std::uint64_t allowed = allowance.allowed(total);
        out.push_back(Threshold{name, allowance.value, allowance.percent, allowed, value,
                                value <= allowed});
    };
    // The one lower bound in the list, so it cannot go through the two helpers, which test for at
    // most.
    out.push_back(Threshold{"min_joined_sessions", 1, false, 1, stats.joined, stats.joined >= 1});
    allow("max_failed_sessions", limits.max_failed_sessions, stats.sessions, stats.failed);
    allow("max_failed_checks", limits.max_failed_checks, stats.sent_checks(),
          stats.failed_checks());
    if (limits.max_join_ms_p95) {
        // An empty histogram passes on no value, so that a percentile taken from no samples cannot
        // count as within the limit.
        add("max_join_ms_p95", *limits.max_join_ms_p95,
            stats.join.count() == 0 ? std::nullopt
                                    : std::optional<std::uint64_t>(stats.join.percentile_ms(95)));
    }
    if (limits.max_rtt_ms_p99) {
        add("max_rtt_ms_p99", *limits.max_rtt_ms_p99,
            stats.rtt.count() == 0 ? std::nullopt
                                   : std::optional<std::uint64_t>(stats.rtt.percentile_ms(99)));
    }
    return out;
}

// The inverse of judge. A rule missing from the list leaves its limit at the default, and if a
// name occurs twice the later entry wins. A known name with an unusable limit is refused with the
// same error as an unknown name.
Limits limits_of(const std::vector<Threshold>& thresholds) {
    Limits limits;
    for (const Threshold& threshold : thresholds) {
        const Allowance allowance{threshold.limit, threshold.percent};
        // The bound also fits in 32 bits, so the casts below lose nothing.
        const bool count_only = !threshold.percent && threshold.limit <= 3600000;
        // Limits has no field for this rule because judge always applies it with 1. Any other
        // limit, say 2, matches no branch below and ends in the throw.
        if (threshold.name == "min_joined_sessions" && count_only && threshold.limit == 1) {
            continue;
        }
        if (threshold.name == "max_failed_sessions") {
            limits.max_failed_sessions = allowance;
        } else if (threshold.name == "max_failed_checks") {
            limits.max_failed_checks = allowance;
        } else if (threshold.name == "max_join_ms_p95" && count_only) {
            limits.max_join_ms_p95 = static_cast<std::uint32_t>(threshold.limit);
        } else if (threshold.name == "max_rtt_ms_p99" && count_only) {
            limits.max_rtt_ms_p99 = static_cast<std::uint32_t>(threshold.limit);
        } else {
            throw std::runtime_error("unknown threshold " + threshold.name + " limit " +
                                     threshold.limit_text());
        }
    }
    return limits;
}

// Only the first breached rule is reported. For example, 12 failed sessions out of 1000 with 1%
// allowed read "failed: 12 sessions failed, 10 allowed (max_failed_sessions 1%)". An empty list
// reads as passed.
std::string verdict_text(const std::vector<Threshold>& thresholds) {
    for (const Threshold& threshold : thresholds) {
        if (threshold.held) {
            continue;
        }
        // Only the join and round trip limits can lack a value, when their histogram has no
        // samples.
        const std::string value =
            threshold.value ? std::to_string(*threshold.value) : std::string("nothing measured");
        if (threshold.name == "min_joined_sessions") {
            return "failed: no session joined";
        }
        if (threshold.name == "max_failed_sessions" || threshold.name == "max_failed_checks") {
            const char* what =
                threshold.name == "max_failed_sessions" ? " sessions failed" : " checks failed";
            return "failed: " + value + what + ", " + std::to_string(threshold.allowed) +
                   " allowed (" + threshold.name + " " + threshold.limit_text() + ")";
        }
        return "failed: " + threshold.name + " is " + value + ", the limit " +
               threshold.limit_text();
    }
    return "passed: every rule held";
}

// True for an empty list as well, which keeps the flag in agreement with verdict_text.
bool Summary::passed() const {
    return std::all_of(thresholds.begin(), thresholds.end(),
                       [](const Threshold& threshold) { return threshold.held; });
}

// Mixes two kinds of figures: phase counts, failures and checks are the state so far, while rates
// and latencies cover only the time since `before`. With an empty `before` they cover everything
// up to now.
std::string progress_line(std::uint64_t elapsed_ms, const LoadStats& now,
                          const LoadStats& before, std::uint64_t interval_ms) {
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
    // raw_bytes is given the whole field, with its leading comma and its key, because the value is
    // an object that is already in JSON form.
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
        // A verb first checked in this interval is not in the earlier snapshot, so its whole
        // histogram belongs to the interval.
        const LatencyHistogram interval = earlier == before.checks.end()
                                              ? check.latency
                                              : check.latency.since(earlier->second.latency);
        if (!first) latencies += ',';
        first = false;
        latencies += '"' + json_escape(verb) + "\":" + latency_us_object(interval);
    }
    line.raw_bytes(latencies + '}');
    return std::string(line.finish());
}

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
    // Dropped arrivals count as taken, since they are reported in a field of their own: of 100
    // sessions, 90 started and 4 dropped leave 6. The min keeps the unsigned subtraction from
    // wrapping: 98 started and 5 dropped make 103, which is cut to 100 and leaves 0.
    const std::uint64_t taken = stats.started + stats.dropped_arrivals;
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
        // A percentage is written as a string and brings the count it came to as a second field,
        // as in "limit":"1%","allowed":10. A plain count is written as a number, without
        // "allowed".
        const std::string limit =
            threshold.percent ? '"' + threshold.limit_text() + "\",\"allowed\":" +
                                    std::to_string(threshold.allowed)
                              : std::to_string(threshold.limit);
        // A value that was never measured is written as null, which keeps it apart from a measured
        // 0.
        thresholds += "{\"name\":\"" + threshold.name + "\",\"limit\":" + limit +
                      ",\"value\":" +
                      (threshold.value ? std::to_string(*threshold.value) : std::string("null")) +
                      ",\"held\":" + (threshold.held ? "true" : "false") + "}";
    }
    thresholds += ']';
    line.raw_bytes(thresholds);
    line.flag("passed", summary.passed());
    line.text("verdict", verdict_text(summary.thresholds));
    // Microsecond forms, exact for merging.
    line.raw_bytes(",\"join_us\":" + latency_us_object(stats.join));
    line.raw_bytes(",\"rtt_us\":" + latency_us_object(stats.rtt));
    return std::string(line.finish());
}

// The counts are the present ones, while the join rate and the round trip percentile cover only
// the time since `before`.
std::string status_text(std::uint64_t elapsed_ms, const LoadStats& stats,
                        const LoadStats& before, std::uint64_t interval_ms) {
    const LatencyHistogram rtt = stats.rtt.since(before.rtt);
    char text[256];
    // snprintf keeps the text within the array and would cut a longer one. The casts match %llu,
    // as std::uint64_t may be a different type of the same size. Elapsed time is cut to whole
    // seconds, so 1999 ms shows as 1s.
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
