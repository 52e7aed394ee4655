/*
 * Counts values in buckets that are exact below 16 and then split each power of two into eight, so
 * the relative error stays bounded while the table stays small. bucket_of and bucket_lower are
 * inverse on the boundaries, which lets add_bucket rebuild a histogram from its written form.
 * Histograms add bucket by bucket, and percentiles are read from the sums.
 */
#include "swarm/stats/histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::uint64_t exact_limit = 16;
constexpr unsigned sub_bits = 3;  // 8 buckets per power of two
constexpr std::uint64_t largest = 0xFFFFFFFFULL;

} // namespace

std::size_t Histogram::bucket_of(std::uint64_t value) noexcept {
    value = std::min(value, largest);
    if (value < exact_limit) {
        return static_cast<std::size_t>(value);
    }
    const unsigned exponent = static_cast<unsigned>(std::bit_width(value)) - 1;  // 4 and up
    // Takes the three bits after the leading one. For 20 the exponent is 4 and sub is 2, so the
    // index is 18, which covers 20 and 21.
    const std::uint64_t sub = (value >> (exponent - sub_bits)) & 7;
    return exact_limit + (exponent - 4) * 8 + static_cast<std::size_t>(sub);
}

std::uint64_t Histogram::bucket_lower(std::size_t index) noexcept {
    if (index < exact_limit) {
        return index;
    }
    const std::size_t exponent = 4 + (index - exact_limit) / 8;
    const std::uint64_t sub = (index - exact_limit) % 8;
    return (8 + sub) << (exponent - sub_bits);
}

std::uint64_t Histogram::bucket_upper(std::size_t index) noexcept {
    if (index + 1 >= bucket_count) {
        return largest;
    }
    return bucket_lower(index + 1) - 1;
}

void Histogram::record(std::uint64_t value) noexcept {
    ++buckets_[bucket_of(value)];
    ++count_;
    max_ = std::max(max_, std::min(value, largest));
}

void Histogram::add_bucket(std::uint64_t lower, std::uint64_t count) {
    const std::size_t index = bucket_of(lower);
    // Values above the largest are checked apart, because bucket_of would clamp them into the last
    // bucket.
    if (lower > largest || bucket_lower(index) != lower) {
        throw std::runtime_error("not a bucket boundary");
    }
    buckets_[index] += count;
    count_ += count;
}

void Histogram::add(const Histogram& other) noexcept {
    for (std::size_t i = 0; i < bucket_count; ++i) {
        buckets_[i] += other.buckets_[i];
    }
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
}

Histogram Histogram::since(const Histogram& earlier) const noexcept {
    Histogram delta;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        // The min gives 0 instead of wrapping when the earlier count is the higher one.
        const std::uint64_t added = buckets_[i] - std::min(buckets_[i], earlier.buckets_[i]);
        delta.buckets_[i] = added;
        delta.count_ += added;
        if (added > 0) {
            // The true maximum of the interval is not known, so the last bucket that grew gives an
            // upper bound. If 960 to 1023 grew and max_ is 1000, the result is 1000.
            delta.max_ = std::min(bucket_upper(i), max_);
        }
    }
    return delta;
}

void Histogram::set_max(std::uint64_t value) noexcept {
    max_ = std::max(max_, std::min(value, largest));
}

std::uint64_t Histogram::percentile(double percent) const noexcept {
    if (count_ == 0) {
        return 0;
    }
    auto rank = static_cast<std::uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(count_)));
    // Half of 3 values rounds up to rank 2. A percentage of 0 needs the lower limit of 1, as rank
    // 0 would stop at the first bucket even if it is empty.
    rank = std::clamp<std::uint64_t>(rank, 1, count_);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        seen += buckets_[i];
        if (seen >= rank) {
            // Reports the bucket's upper end, so a percentile is not understated, but never more
            // than the recorded maximum.
            return std::min(bucket_upper(i), max_);
        }
    }
    return max_;
}

} // namespace ravo::swarm
