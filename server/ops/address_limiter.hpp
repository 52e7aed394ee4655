#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "server/ops/token_bucket.hpp"

namespace ravo::server {

// What each client address may do: a bucket of `burst` that refills at
// `per_second` a second, per address. At most 65536 addresses are tracked
// (beyond that a new address is not limited here: the callers' global
// limits still hold). A bucket that is full again is forgotten, which
// changes nothing; the sweep that finds them looks at a bounded number of
// addresses at a time, going on where it stopped, so that no call walks
// the whole table.
class AddressLimiter {
public:
    AddressLimiter(std::uint32_t per_second, std::uint32_t burst) : per_second_(per_second), burst_(burst) {}

    // Takes one from the bucket of `address`; false when it is empty. Each
    // call also sweeps a few addresses, so that the table keeps pace with
    // the addresses that come.
    bool admit(std::string_view address, std::uint64_t now_ms);

    // Forgets the full buckets among the next `budget` addresses.
    void sweep(std::uint64_t now_ms, std::size_t budget);

    std::size_t tracked_addresses() const { return buckets_.size(); }

private:
    std::uint32_t per_second_;
    std::uint32_t burst_;
    std::map<std::string, TokenBucket, std::less<>> buckets_;
    std::string cursor_;  // the sweep goes on at the first address not below this
};

} // namespace ravo::server
