/*
 * Keeps a token bucket per address and works out refills from elapsed time whenever a bucket is
 * looked at, without a timer. admit spends tokens, while sweep reports refusals and drops idle
 * buckets.
 */
#include "server/address_limiter.hpp"

#include <algorithm>

namespace ravo::server {
namespace {

constexpr std::size_t max_tracked = 65536;

} // namespace

double AddressLimiter::refilled(const Bucket& bucket, std::uint64_t now_ms) const {
    // A clock reading older than last_ms counts as no time passed instead of wrapping around. At
    // 20 per second, 150 ms add 3 tokens.
    const std::uint64_t elapsed = now_ms - std::min(now_ms, bucket.last_ms);
    return std::min<double>(burst_, bucket.tokens + static_cast<double>(elapsed) * per_second_ / 1000.0);
}

bool AddressLimiter::admit(std::string_view address, std::uint64_t now_ms, std::uint64_t& held_back) {
    held_back = 0;
    auto found = buckets_.find(std::string(address));
    if (found == buckets_.end()) {
        if (buckets_.size() >= max_tracked) {
            return true;  // every slot busy: no limit rather than no bound on memory
        }
        found = buckets_.emplace(std::string(address), Bucket{static_cast<double>(burst_), now_ms, 0}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = refilled(bucket, now_ms);
    bucket.last_ms = std::max(bucket.last_ms, now_ms);
    if (bucket.tokens < 1.0) {
        ++bucket.refused;
        return false;
    }
    bucket.tokens -= 1.0;
    held_back = bucket.refused;
    bucket.refused = 0;
    return true;
}

void AddressLimiter::sweep(std::uint64_t now_ms,
                           const std::function<void(std::string_view, std::uint64_t)>& report) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        Bucket& bucket = it->second;
        // Not stored back: saving it without moving last_ms would credit the same time twice.
        const double tokens = refilled(bucket, now_ms);
        if (bucket.refused > 0 && tokens >= 1.0) {
            report(it->first, bucket.refused);
            bucket.refused = 0;
        }
        // An unreported count keeps the bucket alive, as erasing it would lose the count.
        if (bucket.refused == 0 && tokens >= burst_) {
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace ravo::server
