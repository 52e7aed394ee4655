/*
 * Admits or refuses by address with a token bucket for each, while every admit() also moves a
 * small sweep along the map, through cursor_, to drop buckets that have refilled.
 */
#include "server/ops/address_limiter.hpp"

namespace ravo::server {
namespace {

constexpr std::size_t max_tracked = 65536;
constexpr std::size_t sweep_per_admit = 2;

} // namespace

bool AddressLimiter::admit(std::string_view address, std::uint64_t now_ms) {
    // Runs before the lookup, since it may erase this very address's bucket and would leave
    // `found` dangling.
    sweep(now_ms, sweep_per_admit);
    auto found = buckets_.find(address);
    if (found == buckets_.end()) {
        if (buckets_.size() >= max_tracked) {
            return true;  // every slot busy: no limit here rather than no bound on memory
        }
        found = buckets_.emplace(std::string(address), TokenBucket{static_cast<double>(burst_), now_ms}).first;
    }
    return found->second.take(now_ms, per_second_, burst_);
}

void AddressLimiter::sweep(std::uint64_t now_ms, std::size_t budget) {
    if (buckets_.empty()) {
        return;
    }
    // cursor_ is a key rather than an iterator, so it still marks a place when its bucket has
    // since gone.
    auto it = buckets_.lower_bound(cursor_);
    for (std::size_t looked = 0; looked < budget && looked < buckets_.size(); ++looked) {
        if (it == buckets_.end()) {
            it = buckets_.begin();
        }
        if (it->second.level(now_ms, per_second_, burst_) >= burst_) {
            it = buckets_.erase(it);
            if (buckets_.empty()) {
                break;
            }
        } else {
            ++it;
        }
    }
    cursor_ = it == buckets_.end() ? std::string() : it->first;
}

} // namespace ravo::server
