#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ravo::server {

// How many lines each client address may have written: a bucket of
// `burst` lines that refills at `per_second` lines a second. Lines refused
// are counted per address until the count is handed out for reporting.
// At most 65536 addresses are tracked; a bucket that is full again is
// forgotten (that changes nothing).
class AddressLimiter {
public:
    AddressLimiter(std::uint32_t per_second, std::uint32_t burst) : per_second_(per_second), burst_(burst) {}

    // Takes one line from the bucket of `address`; false (and counted) when
    // it is empty. On true, `held_back` is the count refused since it was
    // last handed out, now the caller's to report (usually 0).
    bool admit(std::string_view address, std::uint64_t now_ms, std::uint64_t& held_back);

    // Hands out the counts of the addresses that may write again, through
    // report(address, count), and forgets full buckets.
    void sweep(std::uint64_t now_ms, const std::function<void(std::string_view, std::uint64_t)>& report);

    std::size_t tracked_addresses() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens = 0.0;
        std::uint64_t last_ms = 0;
        std::uint64_t refused = 0;
    };

    double refilled(const Bucket& bucket, std::uint64_t now_ms) const;

    std::uint32_t per_second_;
    std::uint32_t burst_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace ravo::server
