/*
 * Reads a number option through read_number and turns any fault into one refusal text, built by
 * number_refusal, which can also be called alone where the same wording is wanted.
 */
#include "swarm/options/option_value.hpp"

#include <stdexcept>

#include "shared/text/parse_number.hpp"

namespace ravo::swarm {

std::string number_refusal(const std::string& value, std::uint32_t min, std::uint32_t max) {
    return "a number from " + std::to_string(min) + " to " + std::to_string(max) + " (digits only), not '" + value +
           "'";
}

std::uint32_t option_number(const std::string& value, std::uint32_t min, std::uint32_t max) {
    std::uint32_t number = 0;
    if (read_number(value, min, max, number) != NumberFault::none) {
        throw std::runtime_error(number_refusal(value, min, max));
    }
    return number;
}

} // namespace ravo::swarm
