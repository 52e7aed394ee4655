/*
 * Lays out one Summary as text with aligned columns, for a terminal. summary_table appends section
 * after section to a single string, using left and right to pad cells and latency_row for each
 * histogram. Padding counts characters and not bytes, and texts that come from the server pass
 * through shown before they are measured. Nothing is written here; the caller gets the finished
 * string.
 */
#include "swarm/report/summary_table.hpp"

#include <algorithm>
#include <vector>

#include "swarm/report/duration_text.hpp"

namespace ravo::swarm {

namespace {

// The columns a UTF-8 text takes (one per character).
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes of UTF-8 have the form 10xxxxxx and are left out, so "é" with its two
        // bytes counts as one column.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string left(const std::string& text, std::size_t width) {
    // The min keeps the unsigned subtraction from wrapping. A text wider than its column gets no
    // padding and is not cut, so it pushes the rest of its row to the right.
    return text + std::string(width - std::min(width, columns(text)), ' ');
}

std::string right(const std::string& text, std::size_t width) {
    return std::string(width - std::min(width, columns(text)), ' ') + text;
}

// A text from outside, safe to show on a terminal.
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // One byte is replaced by one byte, so a line break in a failure text cannot split its
        // row. Bytes from 0x80 up stay, which keeps UTF-8 texts whole.
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

void latency_row(std::string& out, const std::string& name, const LatencyHistogram& latency) {
    out += "    " + left(name, 22) + right(std::to_string(latency.count()), 8);
    // An empty histogram has no figures to show, and a dash tells it apart from a latency of 0.
    if (latency.count() == 0) {
        out += "        -\n";
        return;
    }
    for (const std::uint64_t value :
         {latency.min(), latency.percentile(50), latency.percentile(90), latency.percentile(95),
          latency.percentile(99), latency.max()}) {
        out += right(duration_text(value), 10);
    }
    out += '\n';
}

} // namespace

std::string summary_table(const Summary& summary) {
    const LoadStats& stats = summary.stats;
    std::string segments;
    for (const std::string& segment : summary.segments) {
        segments += (segments.empty() ? "" : ", ") + segment;
    }
    // duration_text is given microseconds, as for the latencies, hence the factor 1000.
    std::string out = "\nravo-swarm summary: segment " + segments + ", " +
                      duration_text(summary.elapsed_ms * 1000) + "\n\n";
    // Held at 0 when more sessions started than there are: 10 sessions with 12 started give 0 and
    // not a huge unsigned number.
    const std::uint64_t not_started = stats.sessions - std::min(stats.sessions, stats.started);
    out += "  sessions   " + std::to_string(stats.sessions) + " of " +
           std::to_string(summary.test_sessions) + ": started " + std::to_string(stats.started) +
           ", joined " + std::to_string(stats.joined) + ", ended " + std::to_string(stats.ended) +
           ", failed " + std::to_string(stats.failed) + ", not started " +
           std::to_string(not_started) + "\n";
    out += "  records    in " + std::to_string(stats.records_in) + ", out " +
           std::to_string(stats.records_out) + "\n";

    out += "\n  failures" + std::string(stats.failures.empty() ? "   none\n" : "\n");
    for (const auto& [text, count] : stats.failures) {
        out += "    " + left(shown(text), 50) + right(std::to_string(count), 8) + "\n";
    }

    // An indent of 2 and a width of 24 end at column 26, just as the 4 and 22 of the rows below
    // do. Change them together.
    out += "\n  " + left("checks", 24) + right("sent", 8) + right("ok", 8) + right("failed", 8) +
           "\n";
    if (stats.checks.empty()) {
        out += "    none\n";
    }
    for (const auto& [verb, check] : stats.checks) {
        out += "    " + left(shown(verb), 22) + right(std::to_string(check.sent), 8) +
               right(std::to_string(check.ok), 8) + right(std::to_string(check.failed), 8) + "\n";
    }

    out += "\n  " + left("latency", 24) + right("count", 8);
    for (const char* column : {"min", "p50", "p90", "p95", "p99", "max"}) {
        out += right(column, 10);
    }
    out += '\n';
    latency_row(out, "join", stats.join);
    latency_row(out, "round trip", stats.rtt);
    for (const auto& [verb, check] : stats.checks) {
        latency_row(out, shown(verb) + " result", check.latency);
    }

    out += "\n  thresholds\n";
    for (const Threshold& threshold : summary.thresholds) {
        out += std::string("    ") + (threshold.held ? "✓ " : "✗ ") + left(threshold.name, 22) +
               " limit " + left(threshold.limit_shown(), 14) + " value " + threshold.value_shown() + "\n";
    }
    out += "\n  " + verdict_text(summary.thresholds) + "\n\n";
    return out;
}

} // namespace ravo::swarm
