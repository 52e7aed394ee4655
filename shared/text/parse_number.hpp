#pragma once

#include <cstdint>
#include <string_view>

namespace ravo {

// What keeps a text from being a number option's value.
enum class NumberFault {
    none,
    not_digits,      // empty, or anything but decimal digits
    above_32_bits,   // above 4294967295
    outside_limits,  // a number, but not within min..max
};

// The rules of number options: decimal digits only (no sign, blank, prefix
// or point; leading zeros allowed), an unsigned 32-bit value within
// min..max. Sets `value` when the fault is none.
NumberFault read_number(std::string_view text, std::uint32_t min, std::uint32_t max,
                        std::uint32_t& value);

// Parses a number option or a "pause" argument by those rules. Raises
// std::runtime_error with "invalid numeric argument", "stoul argument out
// of range" (above 4294967295) or "numeric argument outside limits".
std::uint32_t parse_number(std::string_view text, std::uint32_t min, std::uint32_t max);

} // namespace ravo
