#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ravo::swarm {

// Counts of millisecond values in fixed buckets, the same for every run, so
// that histograms of separate processes add up exactly. Values 0 to 15 have
// a bucket each; above that every power of two is split into 8 buckets of
// equal width (at most 12.5 % wide). Values above 2^32 - 1 count in the last
// bucket. Percentiles are read from the buckets: the largest value of the
// bucket that holds the rank, but never more than the largest value seen.
class Histogram {
public:
    static constexpr std::size_t bucket_count = 16 + 28 * 8;

    static std::size_t bucket_of(std::uint64_t value) noexcept;
    // Smallest and largest value that bucket `index` counts.
    static std::uint64_t bucket_lower(std::size_t index) noexcept;
    static std::uint64_t bucket_upper(std::size_t index) noexcept;

    void record(std::uint64_t value) noexcept;
    // Adds `count` values to the bucket that starts at `lower`, keeping
    // `max` as the largest value seen. Raises std::runtime_error
    // "not a bucket boundary" when no bucket starts at `lower`.
    void add_bucket(std::uint64_t lower, std::uint64_t count);
    void add(const Histogram& other) noexcept;
    // The values recorded since `earlier` (a copy of this histogram taken
    // before); its max is the upper bound of its highest bucket.
    Histogram since(const Histogram& earlier) const noexcept;

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t max() const noexcept { return max_; }
    void set_max(std::uint64_t value) noexcept;
    std::uint64_t bucket(std::size_t index) const noexcept { return buckets_[index]; }
    // The value at `percent` (0 < percent <= 100): 0 when empty.
    std::uint64_t percentile(double percent) const noexcept;

private:
    std::array<std::uint64_t, bucket_count> buckets_{};
    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
};

} // namespace ravo::swarm
