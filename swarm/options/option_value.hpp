#pragma once

#include <cstdint>
#include <string>

namespace ravo::swarm {

// The value of a number option: decimal digits only, min..max. Raises
// std::runtime_error "a number from MIN to MAX (digits only), not 'VALUE'".
std::uint32_t option_number(const std::string& value, std::uint32_t min, std::uint32_t max);

// The refusal of a number option's value, as option_number words it.
std::string number_refusal(const std::string& value, std::uint32_t min, std::uint32_t max);

} // namespace ravo::swarm
