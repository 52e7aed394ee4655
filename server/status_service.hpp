#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ravo::server {

// Status queries admitted per client address: a bucket of `per_second`
// queries that refills at `per_second` queries per second.
class StatusLimiter {
public:
    explicit StatusLimiter(std::uint32_t per_second) : per_second_(per_second) {}

    // Takes one query from the bucket of `address`; false when it is empty.
    bool admit(std::string_view address, std::uint64_t now_ms);

    std::size_t tracked_addresses() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens = 0.0;
        std::uint64_t last_ms = 0;
    };

    void prune(std::uint64_t now_ms);

    std::uint32_t per_second_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::uint64_t last_prune_ms_ = 0;
};

// The status object of a StatusReply: {"name":...,"tick_rate":N,"uptime_ms":N}.
std::string status_text(std::string_view name, std::uint32_t tick_rate, std::uint64_t uptime_ms);

} // namespace ravo::server
