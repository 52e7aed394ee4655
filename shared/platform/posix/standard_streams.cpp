/*
 * POSIX streams do not tell text from binary, so there is nothing to switch.
 */
#include "shared/platform/standard_streams.hpp"

namespace ravo {

void use_binary_standard_streams() {}

} // namespace ravo
