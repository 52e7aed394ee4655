/*
 * Parses bounded decimal numbers in two layers: `read_number` classifies the text and returns a
 * fault code, and `parse_number` turns that code into a value or an exception.
 */
#include "shared/text/parse_number.hpp"

#include <limits>
#include <stdexcept>

namespace ravo {

NumberFault read_number(std::string_view text, std::uint32_t min, std::uint32_t max,
                        std::uint32_t& value) {
    if (text.empty()) return NumberFault::not_digits;
    // Checking the characters before summing makes 99999999999x a digit fault, not an overflow.
    for (char c : text) {
        if (c < '0' || c > '9') return NumberFault::not_digits;
    }
    // Unsigned 32-bit on every platform, whatever the width of unsigned long.
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t sum = 0;
    for (char c : text) {
        sum = sum * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from wrapping: it is at most 4294967295
        // before the next multiplication by ten.
        if (sum > largest) return NumberFault::above_32_bits;
    }
    const auto number = static_cast<std::uint32_t>(sum);
    // Both limits are inclusive, and `value` stays untouched on a fault.
    if (number < min || number > max) return NumberFault::outside_limits;
    value = number;
    return NumberFault::none;
}

std::uint32_t parse_number(std::string_view text, std::uint32_t min, std::uint32_t max) {
    std::uint32_t value = 0;
    switch (read_number(text, min, max, value)) {
    case NumberFault::none:
        return value;
    case NumberFault::not_digits:
        throw std::runtime_error("invalid numeric argument");
    case NumberFault::above_32_bits:
        throw std::runtime_error("stoul argument out of range");
    case NumberFault::outside_limits:
        break;
    }
    throw std::runtime_error("numeric argument outside limits");
}

} // namespace ravo
