#pragma once

#include <cstdint>

namespace ravo::swarm {

// Makes sure the process may open `needed` file descriptors: raises the soft
// limit (up to the hard limit) when it is lower, and raises
// std::runtime_error naming the sessions, the need and the hard limit when
// even the hard limit is too low.
void ensure_descriptors(std::uint64_t needed, std::uint64_t sessions);

} // namespace ravo::swarm
