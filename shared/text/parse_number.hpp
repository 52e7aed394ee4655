#pragma once

#include <cstdint>
#include <string_view>

namespace ravo {

// Parses a number option or a "pause" argument: decimal digits only (no
// sign, blank, prefix or point; leading zeros allowed), as an unsigned
// 32-bit value within min..max. Raises std::runtime_error with
// "invalid numeric argument", "stoul argument out of range" (above
// 4294967295) or "numeric argument outside limits".
std::uint32_t parse_number(std::string_view text, std::uint32_t min, std::uint32_t max);

} // namespace ravo
