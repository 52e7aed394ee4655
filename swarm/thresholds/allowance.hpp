#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::swarm {

// How many failures a load test allows: a count ("3") or a share of what
// was tried ("1%", "0.25%": at most two decimals, at most 100 %).
struct Allowance {
    std::uint64_t value = 0;  // the count, or hundredths of a percent
    bool percent = false;

    // The count allowed out of `total` tries (a share rounds down).
    std::uint64_t allowed(std::uint64_t total) const noexcept;
    // As it was written: "3" or "1%", "0.25%".
    std::string text() const;
};

// Parses "N" (0 to `max_count`) or "P%". Raises std::runtime_error
// "not an allowance" otherwise.
Allowance parse_allowance(std::string_view text, std::uint64_t max_count);

} // namespace ravo::swarm
