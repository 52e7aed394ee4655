/*
 * Checks the histogram of microsecond latencies: bucket layout, percentiles measured against
 * sorted values, merging, subtraction, the JSON form and the duration text. A histogram keeps two
 * views of what it records, fine microsecond buckets and a whole-millisecond Histogram, and the
 * merge test requires both to agree with a histogram that saw every value. Seeds are fixed, so a
 * failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "swarm/report/duration_text.hpp"
#include "swarm/stats/latency_histogram.hpp"
#include "swarm/stats/latency_json.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

using H = LatencyHistogram;

TEST(LatencyHistogramTest, BucketsTileTheRangeAndKeepTwoSignificantDigits) {
    EXPECT_EQ(H::bucket_lower(0), 0u);
    for (std::size_t i = 0; i + 1 < H::bucket_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(H::bucket_upper(i) + 1, H::bucket_lower(i + 1));
        ASSERT_EQ(H::bucket_of(H::bucket_lower(i)), i);
        ASSERT_EQ(H::bucket_of(H::bucket_upper(i)), i);
        // Bucket 2000..2007 is 8 wide, and 8 * 128 = 1024 is within 2000. The floor of 128 below
        // lets single-value buckets near 0 pass.
        const std::uint64_t width = H::bucket_upper(i) - H::bucket_lower(i) + 1;
        // Exact up to 255 us, then at most 1/128 of the bucket's values wide.
        ASSERT_LE(width * 128, std::max<std::uint64_t>(128, H::bucket_lower(i)));
    }
    EXPECT_EQ(H::bucket_upper(H::bucket_count - 1), 0xFFFFFFFFu);
    EXPECT_EQ(H::bucket_of(std::uint64_t{1} << 40), H::bucket_count - 1);
    // Pins the size of the object: 8 bytes a bucket, four more 8-byte values and the
    // whole-millisecond Histogram. A new member has to be counted here too.
    EXPECT_EQ(sizeof(H), H::bucket_count * 8 + 4 * 8 + sizeof(Histogram));
}

// Nearest-rank percentile: 99 % of 10 values is 9.9, rounded up to rank 10, which is index 9. The
// list must be sorted and not empty; the clamp makes 0 % the first value.
std::uint64_t exact(const std::vector<std::uint64_t>& sorted, double percent) {
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// On known distributions every percentile is the exact one or above it by
// less than 1/128 of it; min, max and mean are exact.
TEST(LatencyHistogramTest, PercentilesAreWithinThePrecisionOnKnownDistributions) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> values;
    };
    std::mt19937_64 random(11);
    // The median of a lognormal distribution is e to the power of its first parameter, so taking
    // the log of 300 centres the values on 300 us.
    std::lognormal_distribution<double> lan(std::log(300.0), 0.6);   // ~0.3 ms
    std::lognormal_distribution<double> wan(std::log(40000.0), 0.3); // ~40 ms
    std::uniform_int_distribution<std::uint64_t> flat(0, 5000000);
    std::vector<Case> cases = {{"lan", {}}, {"wan", {}}, {"uniform", {}}, {"one", {777}},
                               {"small exact", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
    // Fills the first three cases by index, so they must stay in front; the other two keep their
    // listed values.
    for (int i = 0; i < 20000; ++i) {
        cases[0].values.push_back(static_cast<std::uint64_t>(lan(random)));
        cases[1].values.push_back(static_cast<std::uint64_t>(wan(random)));
        cases[2].values.push_back(flat(random));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        H histogram;
        std::uint64_t sum = 0;
        for (const std::uint64_t v : c.values) {
            histogram.record(v);
            sum += v;
        }
        std::sort(c.values.begin(), c.values.end());
        EXPECT_EQ(histogram.count(), c.values.size());
        EXPECT_EQ(histogram.min(), c.values.front());
        EXPECT_EQ(histogram.max(), c.values.back());
        EXPECT_EQ(histogram.sum(), sum);
        // Adding half the count rounds to nearest: 1 to 10 sum to 55, and (55 + 5) / 10 gives 6.
        EXPECT_EQ(histogram.mean(), (sum + c.values.size() / 2) / c.values.size());
        for (const double p : {1.0, 50.0, 90.0, 95.0, 99.0, 99.9, 100.0}) {
            SCOPED_TRACE(p);
            const std::uint64_t want = exact(c.values, p);
            const std::uint64_t got = histogram.percentile(p);
            EXPECT_GE(got, want);
            // A reading of 2007 for 2003 passes, as 4 * 128 = 512 is within 2003. Below 128 the
            // difference must be 0.
            EXPECT_LE((got - want) * 128, want);
            EXPECT_EQ(histogram.percentile_ms(p), got / 1000);
        }
    }
    EXPECT_EQ(H().percentile(50), 0u);
    EXPECT_EQ(H().min(), 0u);
    EXPECT_EQ(H().mean(), 0u);
}

// However the values are split, the parts add up to the whole exactly, in
// both the microsecond and the whole-ms buckets, and so does the JSON form
// read back.
TEST(LatencyHistogramTest, PartsAddUpToTheWholeAlsoThroughTheirJson) {
    std::mt19937_64 random(5);
    std::lognormal_distribution<double> delay(std::log(2000.0), 1.5);
    H whole;
    std::vector<H> parts(5);
    for (int i = 0; i < 30000; ++i) {
        const auto value = static_cast<std::uint64_t>(delay(random));
        whole.record(value);
        parts[random() % parts.size()].record(value);
    }
    H merged;
    H read;
    for (const H& part : parts) {
        merged.add(part);
        // Adds to what read already holds, so the five calls together rebuild the whole.
        read_latency_us(nlohmann::json::parse(latency_us_object(part)), read);
    }
    for (std::size_t i = 0; i < H::bucket_count; ++i) {
        ASSERT_EQ(merged.bucket(i), whole.bucket(i)) << i;
        ASSERT_EQ(read.bucket(i), whole.bucket(i)) << i;
    }
    for (std::size_t i = 0; i < Histogram::bucket_count; ++i) {
        ASSERT_EQ(merged.whole_ms().bucket(i), whole.whole_ms().bucket(i)) << i;
    }
    // The JSON also carries count, min, max and sum, which the bucket loops above do not compare.
    EXPECT_EQ(latency_us_object(merged), latency_us_object(whole));
    EXPECT_EQ(latency_us_object(read), latency_us_object(whole));
}

TEST(LatencyHistogramTest, SinceGivesTheValuesOfTheInterval) {
    H histogram;
    histogram.record(300);
    histogram.record(90000);
    const H earlier = histogram;
    histogram.record(2000);
    histogram.record(2003);
    // What is left is 2000 and 2003, sum 4003. They share a bucket, so the percentile gives its
    // top, 2007, though the larger value was 2003.
    const H interval = histogram.since(earlier);
    EXPECT_EQ(interval.count(), 2u);
    EXPECT_EQ(interval.sum(), 4003u);
    EXPECT_EQ(interval.min(), 2000u);
    EXPECT_EQ(interval.percentile(99), 2007u);  // the top of bucket 2000..2007
    EXPECT_EQ(interval.whole_ms().count(), 2u);
    EXPECT_EQ(histogram.since(histogram).count(), 0u);
}

// The buckets field is a flat list of index and count pairs: [1,1] is one value in bucket 1. The
// cases cover an odd length, a total that differs from count, an index beyond the buckets, a
// missing field and a negative number.
TEST(LatencyHistogramTest, MalformedJsonFormsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"count":1,"min":1,"max":1,"sum":1,"buckets":[1]})", "malformed: buckets not pairs of counts"},
        {R"({"count":2,"min":1,"max":1,"sum":1,"buckets":[1,1]})", "buckets do not add up to the count"},
        {R"({"count":1,"min":1,"max":1,"sum":1,"buckets":[3584,1]})", "no such bucket"},
        {R"({"count":1,"max":1,"sum":1,"buckets":[1,1]})", "malformed: min missing or not a count"},
        {R"({"count":1,"min":1,"max":1,"sum":1,"buckets":[-1,1]})", "malformed: buckets not pairs of counts"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        H histogram;
        EXPECT_EQ(test::error_of([&] { read_latency_us(nlohmann::json::parse(text), histogram); }),
                  message);
    }
}

// The unit moves from µs to ms to s so that these cases show at most three digits: 12500 becomes
// 12.5 ms.
TEST(LatencyHistogramTest, DurationsReadAsPeopleWriteThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 µs"},       {873, "873 µs"},    {1250, "1.25 ms"},  {12500, "12.5 ms"},
        {125000, "125 ms"}, {1250000, "1.25 s"}, {12500000, "12.5 s"}, {125000000, "125 s"}};
    for (const auto& [us, text] : cases) {
        EXPECT_EQ(duration_text(us), text);
    }
}

} // namespace
} // namespace ravo::swarm
