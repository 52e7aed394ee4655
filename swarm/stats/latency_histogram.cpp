/*
 * Maps each latency to a bucket index by its leading bits, and keeps count, min, max and sum in
 * step with the buckets. Values enter through record, or from a stored form through add_bucket
 * followed by set_exact. add merges two histograms, since subtracts an earlier copy, and
 * percentile walks the buckets upwards until it reaches the rank.
 */
#include "swarm/stats/latency_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::uint64_t exact_limit = 256;  // values below have a bucket each
constexpr std::uint64_t half = 128;         // buckets per power of two above

} // namespace

std::size_t LatencyHistogram::bucket_of(std::uint64_t value_us) noexcept {
    const std::uint64_t value = std::min(value_us, largest);
    if (value < exact_limit) {
        return static_cast<std::size_t>(value);
    }
    // value is in [128 << shift, 256 << shift), buckets 1 << shift wide.
    const unsigned shift = static_cast<unsigned>(std::bit_width(value)) - 8;
    // Keeps the top 8 bits of the value: 1000 has 10 bits, so shift is 2 and the index is 256 +
    // 128 + 250 - 128 = 506, which counts 1000 to 1003. The clamp above keeps the index below
    // bucket_count.
    return static_cast<std::size_t>(exact_limit + (shift - 1) * half + (value >> shift) - half);
}

std::uint64_t LatencyHistogram::bucket_lower(std::size_t index) noexcept {
    if (index < exact_limit) {
        return index;
    }
    const std::uint64_t shift = (index - exact_limit) / half + 1;
    const std::uint64_t sub = (index - exact_limit) % half + half;
    return sub << shift;
}

std::uint64_t LatencyHistogram::bucket_upper(std::size_t index) noexcept {
    if (index + 1 >= bucket_count) {
        return largest;
    }
    return bucket_lower(index + 1) - 1;
}

void LatencyHistogram::record(std::uint64_t value_us) noexcept {
    const std::uint64_t value = std::min(value_us, largest);
    ++buckets_[bucket_of(value)];
    ++count_;
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
    sum_ += value;
    whole_ms_.record(value / 1000);
}

void LatencyHistogram::add(const LatencyHistogram& other) noexcept {
    for (std::size_t i = 0; i < bucket_count; ++i) {
        buckets_[i] += other.buckets_[i];
    }
    count_ += other.count_;
    // An empty histogram holds the highest uint64 as min_, so merging one changes nothing here.
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
    sum_ += other.sum_;
    whole_ms_.add(other.whole_ms_);
}

LatencyHistogram LatencyHistogram::since(const LatencyHistogram& earlier) const noexcept {
    LatencyHistogram delta;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        // The inner min stops the unsigned subtraction from wrapping when the earlier count is the
        // larger.
        const std::uint64_t added = buckets_[i] - std::min(buckets_[i], earlier.buckets_[i]);
        if (added == 0) {
            continue;
        }
        delta.buckets_[i] = added;
        delta.count_ += added;
        delta.min_ = std::min(delta.min_, std::max(bucket_lower(i), min_));
        delta.max_ = std::max(delta.max_, std::min(bucket_upper(i), max_));
    }
    delta.sum_ = sum_ - std::min(sum_, earlier.sum_);
    delta.whole_ms_ = whole_ms_.since(earlier.whole_ms_);
    return delta;
}

// Leaves min_, max_ and sum_ alone, so set_exact must follow once the buckets are in.
void LatencyHistogram::add_bucket(std::size_t index, std::uint64_t count) {
    if (index >= bucket_count) {
        throw std::runtime_error("no such bucket");
    }
    buckets_[index] += count;
    count_ += count;
}

void LatencyHistogram::set_exact(std::uint64_t min_us, std::uint64_t max_us,
                                 std::uint64_t sum_us) noexcept {
    // An empty histogram reports min 0; taking that in would pull the minimum to 0 at a later add.
    if (count_ > 0) {
        min_ = std::min(min_, min_us);
    }
    max_ = std::max(max_, std::min(max_us, largest));
    // Replaces the sum instead of adding to it, so this suits a histogram just filled by
    // add_bucket.
    sum_ = sum_us;
}

std::uint64_t LatencyHistogram::mean() const noexcept {
    // Adding half the count rounds to nearest: sum 7 over 2 values gives (7 + 1) / 2 = 4.
    return count_ == 0 ? 0 : (sum_ + count_ / 2) / count_;
}

std::uint64_t LatencyHistogram::percentile(double percent) const noexcept {
    if (count_ == 0) {
        return 0;
    }
    // With 10 values, percent 95 gives 9.5 and so rank 10.
    auto rank = static_cast<std::uint64_t>(std::ceil(percent / 100.0 * static_cast<double>(count_)));
    rank = std::clamp<std::uint64_t>(rank, 1, count_);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < bucket_count; ++i) {
        seen += buckets_[i];
        if (seen >= rank) {
            return std::max(min_, std::min(bucket_upper(i), max_));
        }
    }
    return max_;
}

} // namespace ravo::swarm
