/*
 * Turns the JSON summaries of a test's segments back into Summary values and adds them up into one
 * that is judged afresh. merge_files parses each file with parse_summary, passes the results to
 * merge_summaries and prints one line. Parsing is strict: a needed member that is absent or of the
 * wrong type ends in refuse, and merge_files puts the path before that message. The thresholds'
 * names and limits are read back, but their old values and outcomes are not. Merging begins after
 * the last file has parsed, so a bad file stops the run before anything is printed.
 */
#include "swarm/report/summary_merge.hpp"

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "swarm/stats/latency_json.hpp"

namespace ravo::swarm {

namespace {

using nlohmann::json;

// Since this does not return, callers may use an iterator or a value right after their check
// without an else branch. The type is std::runtime_error because that is what merge_files catches
// to add the path.
[[noreturn]] void refuse(const std::string& why) {
    throw std::runtime_error("not a summary: " + why);
}

// The parser stores a whole number without a sign as unsigned, so 12 passes while -1, 1.5 and "12"
// are refused instead of being converted.
std::uint64_t count_of(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) {
        refuse(std::string("member ") + key + " missing or not a count");
    }
    return it->get<std::uint64_t>();
}

// A latency: its whole-ms buckets from the millisecond form `ms_key`, the
// rest from the microsecond form `us_key`, which must agree on the count.
LatencyHistogram latency_of(const json& object, const char* ms_key, const char* us_key) {
    const auto it = object.find(ms_key);
    if (it == object.end() || !it->is_object()) {
        refuse(std::string("member ") + ms_key + " missing");
    }
    Histogram whole_ms;
    const auto buckets = it->find("buckets");
    if (buckets == it->end() || !buckets->is_array()) {
        refuse(std::string(ms_key) + " has no buckets");
    }
    // Each bucket is a pair of lower bound and count, so [20, 3] means three values from 20 up to
    // the next boundary.
    for (const json& bucket : *buckets) {
        if (!bucket.is_array() || bucket.size() != 2 || !bucket[0].is_number_unsigned() ||
            !bucket[1].is_number_unsigned()) {
            refuse(std::string(ms_key) + " has a malformed bucket");
        }
        // add_bucket raises when the first number is not the lower bound of a bucket. 20 is one,
        // but 21 lies inside the bucket that starts at 20 and is refused, since its count would
        // otherwise move to another bound unnoticed.
        try {
            whole_ms.add_bucket(bucket[0].get<std::uint64_t>(), bucket[1].get<std::uint64_t>());
        } catch (const std::runtime_error& error) {
            refuse(std::string(ms_key) + ": " + error.what());
        }
    }
    if (whole_ms.count() != count_of(*it, "count")) {
        refuse(std::string(ms_key) + " buckets do not add up to its count");
    }
    // Adding buckets does not touch the maximum, which is still 0 here. Without this step each
    // percentile would be capped at 0.
    whole_ms.set_max(count_of(*it, "max"));
    const auto us = object.find(us_key);
    if (us == object.end()) {
        // A summary of a ravo-swarm before the microsecond histograms: its
        // millisecond buckets cannot be turned into microseconds exactly.
        refuse(std::string("member ") + us_key +
               " missing (a summary of an older ravo-swarm; merge it with that version)");
    }
    // The microsecond form is read into the same object after the millisecond buckets are in
    // place. The count check below then ties the two forms together: 10 joins in one and 9 in the
    // other refuse the summary.
    LatencyHistogram latency;
    latency.whole_ms() = whole_ms;
    try {
        read_latency_us(*us, latency);
    } catch (const std::runtime_error& error) {
        refuse(std::string(us_key) + ": " + error.what());
    }
    if (latency.count() != whole_ms.count()) {
        refuse(std::string(us_key) + " and " + ms_key + " count differently");
    }
    return latency;
}

// Judges the limits of `limits` again on the figures of `summary`.
void judge_again(Summary& summary, const std::vector<Threshold>& limits) {
    try {
        summary.thresholds = judge(summary.stats, limits_of(limits));
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("merge: ") + error.what());
    }
}

// A threshold's limit: a count, or a share written "P%".
void limit_of(const json& entry, Threshold& threshold) {
    const auto it = entry.find("limit");
    // A text must parse as a share: "5%" sets the value and the percent flag and returns. A text
    // such as "5" parses without being a percentage, and a malformed one raises; both go on to the
    // refusal below, so a plain count has to be written as a JSON number.
    if (it != entry.end() && it->is_string()) {
        try {
            const Allowance allowance = parse_allowance(it->get<std::string>(), 0);
            if (allowance.percent) {
                threshold.limit = allowance.value;
                threshold.percent = true;
                return;
            }
        } catch (const std::runtime_error&) {
        }
        refuse("threshold " + threshold.name + " has a malformed limit");
    }
    threshold.limit = count_of(entry, "limit");
}

} // namespace

Summary parse_summary(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    json object;
    bool found = false;
    while (std::getline(lines, line)) {
        // With exceptions turned off, a line that is not JSON gives a discarded value, for which
        // is_object is false. Other output mixed in with the summary is thus skipped, and a later
        // summary line replaces an earlier one.
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == "summary") {
            object = std::move(parsed);
            found = true;
        }
    }
    if (!found) {
        refuse("no \"summary\" line");
    }
    Summary summary;
    const auto segments = object.find("segments");
    if (segments == object.end() || !segments->is_array()) {
        refuse("member segments missing");
    }
    for (const json& segment : *segments) {
        if (!segment.is_string()) refuse("a segment is not a text");
        summary.segments.push_back(segment.get<std::string>());
    }
    summary.test_sessions = count_of(object, "test_sessions");
    summary.elapsed_ms = count_of(object, "elapsed_ms");
    LoadStats& stats = summary.stats;
    stats.sessions = count_of(object, "sessions");
    stats.started = count_of(object, "started");
    stats.joined = count_of(object, "joined");
    stats.ended = count_of(object, "ended");
    stats.failed = count_of(object, "failed");
    stats.records_in = count_of(object, "records_in");
    stats.records_out = count_of(object, "records_out");
    stats.dropped_arrivals = count_of(object, "dropped_arrivals");
    stats.join = latency_of(object, "join_ms", "join_us");
    stats.rtt = latency_of(object, "rtt_ms", "rtt_us");
    const auto failures = object.find("failures");
    if (failures == object.end() || !failures->is_object()) {
        refuse("member failures missing");
    }
    // Iterates by key, so the failure text itself becomes the key in the map. Equal texts from
    // several segments later fall on the same entry when the stats are added.
    for (const auto& [failure, count] : failures->items()) {
        if (!count.is_number_unsigned()) refuse("a failure count is not a count");
        stats.failures[failure] += count.get<std::uint64_t>();
    }
    const auto checks = object.find("checks");
    if (checks == object.end() || !checks->is_object()) {
        refuse("member checks missing");
    }
    for (const auto& [verb, entry] : checks->items()) {
        if (!entry.is_object()) refuse("check " + verb + " is not an object");
        CheckStats& check = stats.checks[verb];
        check.sent += count_of(entry, "sent");
        check.ok += count_of(entry, "ok");
        check.failed += count_of(entry, "failed");
        // The latency is added to the entry's histogram, in line with the += of the counts above.
        check.latency.add(latency_of(entry, "latency_ms", "latency_us"));
    }
    const auto thresholds = object.find("thresholds");
    if (thresholds == object.end() || !thresholds->is_array()) {
        refuse("member thresholds missing");
    }
    // The limits are gathered first and judged in one go, after the stats are complete. Judging
    // inside the loop would give outcomes for a part of the list only.
    std::vector<Threshold> limits;
    for (const json& entry : *thresholds) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
            refuse("a threshold without a name");
        }
        Threshold threshold;
        threshold.name = entry["name"].get<std::string>();
        limit_of(entry, threshold);
        limits.push_back(threshold);
    }
    judge_again(summary, limits);
    return summary;
}

Summary merge_summaries(const std::vector<Summary>& parts) {
    if (parts.empty()) {
        throw std::runtime_error("merge: no summaries given");
    }
    // The first summary sets the test size and the thresholds that the others must match. An empty
    // list was turned away above, because front() needs an element.
    Summary merged;
    merged.test_sessions = parts.front().test_sessions;
    std::set<std::string> seen;
    for (const Summary& part : parts) {
        if (part.test_sessions != merged.test_sessions) {
            throw std::runtime_error("merge: the summaries are of tests of different sizes");
        }
        if (part.thresholds.size() != parts.front().thresholds.size()) {
            throw std::runtime_error("merge: the summaries have different thresholds");
        }
        // Thresholds are compared by position, so the same limits in another order count as
        // different. The percent flag is compared too: a limit of 5 and one of 5% may hold the
        // same number but allow different things.
        for (std::size_t i = 0; i < part.thresholds.size(); ++i) {
            if (part.thresholds[i].name != parts.front().thresholds[i].name ||
                part.thresholds[i].limit != parts.front().thresholds[i].limit ||
                part.thresholds[i].percent != parts.front().thresholds[i].percent) {
                throw std::runtime_error("merge: the summaries have different thresholds");
            }
        }
        for (const std::string& segment : part.segments) {
            // The set spans all parts, so a file named twice on the command line is caught by its
            // first segment, before its counts are added a second time.
            if (!seen.insert(segment).second) {
                throw std::runtime_error("merge: segment " + segment + " given twice");
            }
            merged.segments.push_back(segment);
        }
        // Elapsed times are not added: parts of 60000 ms and 61000 ms give 61000 ms.
        merged.elapsed_ms = std::max(merged.elapsed_ms, part.elapsed_ms);
        merged.stats.add(part.stats);
    }
    // The loop above has shown that these lists agree in length, names and limits. Judging waits
    // until now because it needs the total of all the parts.
    std::vector<std::vector<Threshold>> judged;
    for (const Summary& part : parts) {
        judged.push_back(part.thresholds);
    }
    try {
        merged.thresholds = judge_merged(judged, merged.stats);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("merge: ") + error.what());
    }
    return merged;
}

int merge_files(const std::vector<std::string>& paths) {
    std::vector<Summary> parts;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("merge: cannot read " + path);
        }
        std::ostringstream text;
        // An empty file inserts nothing and leaves an empty text, which parse_summary refuses for
        // having no summary line.
        text << in.rdbuf();
        try {
            parts.push_back(parse_summary(text.str()));
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
    }
    const Summary merged = merge_summaries(parts);
    const std::string line = summary_line(merged);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
    return merged.passed() ? 0 : 1;
}

} // namespace ravo::swarm
