#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "swarm/stats/histogram.hpp"

namespace ravo::swarm {

// Latencies in microseconds, counted in a fixed log-linear layout that is
// the same for every run, so that histograms of separate threads and
// processes add up exactly (bucket counts add). Values 0 to 255 have a
// bucket each; above that every power of two [2^k, 2^(k+1)) is split into
// 128 buckets of equal width 2^(k-7): a bucket is at most 1/128 (0.8 %) of
// its values wide, so every figure read from it has at least two
// significant digits. Values above 2^32 - 1 us (about 71 minutes) count in
// the last bucket. The count, smallest, largest and sum of the values are
// kept exactly beside the buckets.
//
// Beside them it keeps the values in whole milliseconds (value / 1000) in
// the millisecond layout of Histogram, for the millisecond forms of the
// summary.
class LatencyHistogram {
public:
    static constexpr std::size_t bucket_count = 256 + 24 * 128;
    static constexpr std::uint64_t largest = 0xFFFFFFFFULL;

    static std::size_t bucket_of(std::uint64_t value_us) noexcept;
    // Smallest and largest value that bucket `index` counts.
    static std::uint64_t bucket_lower(std::size_t index) noexcept;
    static std::uint64_t bucket_upper(std::size_t index) noexcept;

    // Counts one value; never allocates.
    void record(std::uint64_t value_us) noexcept;
    void add(const LatencyHistogram& other) noexcept;
    // The values recorded since `earlier` (a copy of this histogram taken
    // before). Count, sum and buckets are exact; its min and max are the
    // bounds of its lowest and highest bucket, within the whole's.
    LatencyHistogram since(const LatencyHistogram& earlier) const noexcept;

    // Reading a histogram back: `count` values into bucket `index`. Raises
    // std::runtime_error "no such bucket" for an index past the last.
    void add_bucket(std::size_t index, std::uint64_t count);
    // The exact figures that the buckets do not hold, as read back.
    void set_exact(std::uint64_t min_us, std::uint64_t max_us, std::uint64_t sum_us) noexcept;
    Histogram& whole_ms() noexcept { return whole_ms_; }

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t min() const noexcept { return count_ == 0 ? 0 : min_; }
    std::uint64_t max() const noexcept { return max_; }
    std::uint64_t sum() const noexcept { return sum_; }
    // The mean rounded to whole microseconds: 0 when empty.
    std::uint64_t mean() const noexcept;
    std::uint64_t bucket(std::size_t index) const noexcept { return buckets_[index]; }
    // The value at `percent` (0 < percent <= 100): the largest value of the
    // bucket that holds the rank, but within the smallest and largest value
    // seen; 0 when empty.
    std::uint64_t percentile(double percent) const noexcept;
    // The same in whole milliseconds (rounded down, as a millisecond clock
    // counts them: 0 is under 1 ms).
    std::uint64_t percentile_ms(double percent) const noexcept {
        return percentile(percent) / 1000;
    }
    std::uint64_t max_ms() const noexcept { return max_ / 1000; }
    const Histogram& whole_ms() const noexcept { return whole_ms_; }

private:
    std::array<std::uint64_t, bucket_count> buckets_{};
    std::uint64_t count_ = 0;
    std::uint64_t min_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_ = 0;
    std::uint64_t sum_ = 0;
    Histogram whole_ms_;
};

} // namespace ravo::swarm
