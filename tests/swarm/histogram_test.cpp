/*
 * Checks the histogram's bucket layout, its percentiles, and that histograms can be merged,
 * subtracted and rebuilt from bucket counts. A value is remembered by its bucket, so a percentile
 * is exact for small values and otherwise the top of a bucket, capped at the largest value
 * recorded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>
#include <algorithm>

#include "swarm/stats/histogram.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

// Each bucket must start right after the one before; with the first at 0 and the last ending at
// 0xFFFFFFFF, every 32-bit value has exactly one bucket.
TEST(HistogramTest, BucketsTileTheRangeWithoutGapsOrOverlaps) {
    EXPECT_EQ(Histogram::bucket_lower(0), 0u);
    for (std::size_t i = 0; i + 1 < Histogram::bucket_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Histogram::bucket_upper(i) + 1, Histogram::bucket_lower(i + 1));
        ASSERT_EQ(Histogram::bucket_of(Histogram::bucket_lower(i)), i);
        ASSERT_EQ(Histogram::bucket_of(Histogram::bucket_upper(i)), i);
        // At most 12.5 % wide above the exact range.
        const std::uint64_t width = Histogram::bucket_upper(i) - Histogram::bucket_lower(i) + 1;
        // Bucket 96..103 is 8 wide, and 8 * 8 = 64 is within 96. The floor of 8 lets buckets of a
        // single value pass near 0.
        ASSERT_LE(width * 8, std::max<std::uint64_t>(8, Histogram::bucket_lower(i)));
    }
    EXPECT_EQ(Histogram::bucket_upper(Histogram::bucket_count - 1), 0xFFFFFFFFu);
    // Larger values land in the last bucket instead of past the end.
    EXPECT_EQ(Histogram::bucket_of(std::uint64_t{1} << 40), Histogram::bucket_count - 1);
}

TEST(HistogramTest, PercentilesOfSmallValuesAreExact) {
    Histogram histogram;
    for (std::uint64_t v = 1; v <= 10; ++v) histogram.record(v);
    EXPECT_EQ(histogram.count(), 10u);
    // Of ten values, 50 % is rank 5, 90 % is rank 9, and 99 % is 9.9, rounded up to rank 10.
    EXPECT_EQ(histogram.percentile(50), 5u);
    EXPECT_EQ(histogram.percentile(90), 9u);
    EXPECT_EQ(histogram.percentile(99), 10u);
    EXPECT_EQ(histogram.max(), 10u);
    EXPECT_EQ(Histogram().percentile(50), 0u);
}

TEST(HistogramTest, PercentileIsTheBucketTopButNeverAboveTheMaximum) {
    Histogram histogram;
    histogram.record(100);  // bucket 96..103
    EXPECT_EQ(histogram.percentile(50), 100u);
    histogram.record(1000);
    // With the maximum now 1000, the cap no longer hides the top of bucket 96..103.
    EXPECT_EQ(histogram.percentile(50), 103u);
    EXPECT_EQ(histogram.percentile(100), 1000u);
}

// Merging histograms of parts gives the histogram of the whole, bucket for
// bucket, whatever way the values were split.
TEST(HistogramTest, PartsAddUpToTheWhole) {
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> delay(1.5, 1.2);
    Histogram whole;
    std::vector<Histogram> parts(4);
    for (int i = 0; i < 20000; ++i) {
        const auto value = static_cast<std::uint64_t>(delay(random));
        whole.record(value);
        parts[random() % parts.size()].record(value);
    }
    Histogram merged;
    for (const Histogram& part : parts) merged.add(part);
    for (std::size_t i = 0; i < Histogram::bucket_count; ++i) {
        ASSERT_EQ(merged.bucket(i), whole.bucket(i)) << i;
    }
    EXPECT_EQ(merged.count(), whole.count());
    EXPECT_EQ(merged.max(), whole.max());
    for (const double p : {50.0, 90.0, 95.0, 99.0}) {
        EXPECT_EQ(merged.percentile(p), whole.percentile(p)) << p;
    }
}

TEST(HistogramTest, SinceGivesTheValuesOfTheInterval) {
    Histogram histogram;
    histogram.record(3);
    histogram.record(40);
    const Histogram earlier = histogram;
    histogram.record(2);
    histogram.record(2);
    const Histogram interval = histogram.since(earlier);
    EXPECT_EQ(interval.count(), 2u);
    // The earlier 3 and 40 are subtracted out; left in, they would raise this to 40.
    EXPECT_EQ(interval.percentile(99), 2u);
    EXPECT_EQ(histogram.since(histogram).count(), 0u);
}

TEST(HistogramTest, BucketsReadBackMustStartOnABoundary) {
    Histogram histogram;
    histogram.add_bucket(96, 3);
    EXPECT_EQ(histogram.count(), 3u);
    EXPECT_EQ(histogram.bucket(Histogram::bucket_of(96)), 3u);
    // 97 lies inside bucket 96..103, so it cannot be the start of a bucket written with the same
    // layout.
    EXPECT_EQ(test::error_of([&] { histogram.add_bucket(97, 1); }), "not a bucket boundary");
}

} // namespace
} // namespace ravo::swarm
