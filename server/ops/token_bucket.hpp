#pragma once

#include <algorithm>
#include <cstdint>

namespace ravo::server {

// A bucket of at most `burst` tokens that refills at `per_second` tokens a
// second; a time before the last one counts as no time at all.
struct TokenBucket {
    double tokens = 0.0;
    std::uint64_t last_ms = 0;

    // What the bucket holds at `now_ms`.
    double level(std::uint64_t now_ms, std::uint32_t per_second, std::uint32_t burst) const {
        const std::uint64_t elapsed = now_ms - std::min(now_ms, last_ms);
        return std::min<double>(burst, tokens + static_cast<double>(elapsed) * per_second / 1000.0);
    }

    // Takes one token; false (and nothing taken) when there is none.
    bool take(std::uint64_t now_ms, std::uint32_t per_second, std::uint32_t burst) {
        tokens = level(now_ms, per_second, burst);
        last_ms = std::max(last_ms, now_ms);
        if (tokens < 1.0) {
            return false;
        }
        tokens -= 1.0;
        return true;
    }
};

} // namespace ravo::server
