#pragma once

#include <cstdint>

namespace ravo::server {

// A random non-zero 64-bit value from the TLS library's generator, for
// session identifiers, control tokens and the world epoch. Raises
// std::runtime_error "random generator failed" when it has no entropy.
std::uint64_t random_nonzero_u64();

} // namespace ravo::server
