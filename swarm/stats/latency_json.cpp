/*
 * Writes a latency histogram as a JSON object built by hand, and reads one back through
 * nlohmann::json. The reader fills a separate histogram, checks its total against the stated
 * count, sets the exact figures and only then merges it into the caller's. The mean and
 * percentiles are written for readers of the JSON; reading back ignores them, as they follow from
 * the rest.
 */
#include "swarm/stats/latency_json.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ravo::swarm {

namespace {

std::uint64_t count_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // Negative and fractional numbers are refused here, as is a missing key.
    if (it == object.end() || !it->is_number_unsigned()) {
        throw std::runtime_error(std::string("malformed: ") + key + " missing or not a count");
    }
    return it->get<std::uint64_t>();
}

} // namespace

std::string latency_us_object(const LatencyHistogram& latency) {
    std::string out = "{\"count\":" + std::to_string(latency.count()) +
                      ",\"min\":" + std::to_string(latency.min()) +
                      ",\"mean\":" + std::to_string(latency.mean());
    const std::pair<const char*, double> points[] = {
        {"p50", 50.0}, {"p90", 90.0}, {"p95", 95.0}, {"p99", 99.0}};
    for (const auto& [key, percent] : points) {
        out += ",\"";
        out += key;
        out += "\":" + std::to_string(latency.percentile(percent));
    }
    out += ",\"max\":" + std::to_string(latency.max()) +
           ",\"sum\":" + std::to_string(latency.sum()) + ",\"buckets\":[";
    // Buckets 3 and 5 holding 2 and 7 values are written as 3,2,1,7: three empty buckets before
    // the first, one between them.
    std::size_t next = 0;  // the index after the previous pair's
    bool first = true;
    for (std::size_t i = 0; i < LatencyHistogram::bucket_count; ++i) {
        if (latency.bucket(i) == 0) {
            continue;
        }
        if (!first) out += ',';
        first = false;
        out += std::to_string(i - next) + ',' + std::to_string(latency.bucket(i));
        next = i + 1;
    }
    out += "]}";
    return out;
}

void read_latency_us(const nlohmann::json& object, LatencyHistogram& latency) {
    if (!object.is_object()) {
        throw std::runtime_error("malformed: not an object");
    }
    const auto buckets = object.find("buckets");
    if (buckets == object.end() || !buckets->is_array() || buckets->size() % 2 != 0) {
        throw std::runtime_error("malformed: buckets not pairs of counts");
    }
    // Every check that throws runs before the merge, so malformed input leaves the caller's
    // histogram as it was.
    LatencyHistogram part;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < buckets->size(); i += 2) {
        const nlohmann::json& gap = (*buckets)[i];
        const nlohmann::json& count = (*buckets)[i + 1];
        if (!gap.is_number_unsigned() || !count.is_number_unsigned()) {
            throw std::runtime_error("malformed: buckets not pairs of counts");
        }
        const std::uint64_t index = next + gap.get<std::uint64_t>();
        // An index below next means that the addition wrapped around; a huge gap could otherwise
        // land on a valid bucket.
        if (index < next || index >= LatencyHistogram::bucket_count) {
            throw std::runtime_error("no such bucket");
        }
        part.add_bucket(static_cast<std::size_t>(index), count.get<std::uint64_t>());
        next = index + 1;
    }
    if (part.count() != count_of(object, "count")) {
        throw std::runtime_error("buckets do not add up to the count");
    }
    // Must come after the buckets: set_exact takes the minimum only when the count is above zero.
    part.set_exact(count_of(object, "min"), count_of(object, "max"), count_of(object, "sum"));
    // The whole-ms buckets are read from the millisecond form.
    Histogram whole_ms = latency.whole_ms();
    latency.add(part);
    latency.whole_ms() = whole_ms;
}

} // namespace ravo::swarm
