#include "shared/text/parse_number.hpp"

#include <limits>
#include <stdexcept>

namespace ravo {

std::uint32_t parse_number(std::string_view text, std::uint32_t min, std::uint32_t max) {
    if (text.empty()) throw std::runtime_error("invalid numeric argument");
    for (char c : text) {
        if (c < '0' || c > '9') throw std::runtime_error("invalid numeric argument");
    }
    // Unsigned 32-bit on every platform, whatever the width of unsigned long.
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > largest) throw std::runtime_error("stoul argument out of range");
    }
    auto number = static_cast<std::uint32_t>(value);
    if (number < min || number > max) throw std::runtime_error("numeric argument outside limits");
    return number;
}

} // namespace ravo
