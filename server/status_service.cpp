/*
 * Rations status queries with one token bucket per address and builds the JSON of the reply. Each
 * admission first lets prune drop idle buckets, then refills the caller's bucket for the time
 * passed and takes one token.
 */
#include "server/status_service.hpp"

#include <algorithm>

#include "shared/text/json_escape.hpp"

namespace ravo::server {
namespace {

constexpr std::uint64_t prune_interval_ms = 10000;
constexpr std::size_t max_tracked = 65536;

} // namespace

bool StatusLimiter::admit(std::string_view address, std::uint64_t now_ms) {
    prune(now_ms);
    auto [it, inserted] = buckets_.try_emplace(std::string(address));
    Bucket& bucket = it->second;
    if (inserted) {
        bucket.tokens = per_second_;
    } else if (now_ms > bucket.last_ms) {
        // At 4 per second, an empty bucket holds one token again after 250 ms: 250 * 4 / 1000.
        bucket.tokens = std::min<double>(per_second_, bucket.tokens + (now_ms - bucket.last_ms) *
                                                                        per_second_ / 1000.0);
    }
    // An earlier now_ms must not move this back, or the same time would be credited twice.
    bucket.last_ms = std::max(bucket.last_ms, now_ms);
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

void StatusLimiter::prune(std::uint64_t now_ms) {
    // Sweeping waits for the interval unless the map has grown to max_tracked.
    if (now_ms - last_prune_ms_ < prune_interval_ms && buckets_.size() < max_tracked) {
        return;
    }
    last_prune_ms_ = now_ms;
    // A bucket idle for a second is full again: forgetting it changes nothing.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        if (now_ms >= it->second.last_ms + 1000) {
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string status_text(std::string_view name, std::uint32_t tick_rate, std::uint64_t uptime_ms) {
    std::string text = "{\"name\":\"";
    text += json_escape(name);
    text += "\",\"tick_rate\":";
    text += std::to_string(tick_rate);
    text += ",\"uptime_ms\":";
    text += std::to_string(uptime_ms);
    text += '}';
    return text;
}

} // namespace ravo::server
