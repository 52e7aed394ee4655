#pragma once

#include <cstdint>
#include <string>

namespace ravo::swarm {

// A duration in microseconds as people read it, with two to three
// significant digits: "0 µs", "873 µs", "1.25 ms", "12.5 ms", "125 ms",
// "1.25 s", "12.5 s", "125 s".
std::string duration_text(std::uint64_t us);

} // namespace ravo::swarm
