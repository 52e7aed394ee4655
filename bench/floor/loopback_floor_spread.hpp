#pragma once

// The spread design of the loopback floor: one epoll loop per side, whose
// writes of a period are spread over it (connection i of N is due at i/N of
// the period) and which reads whatever arrives as it arrives. This is how a
// load test's traffic looks when each session keeps its own clock.

#include <cstdint>
#include <vector>

#include "bench/floor/loopback_floor_schedule.hpp"
#include "bench/floor/loopback_floor_side.hpp"

namespace ravo::bench {

// Writes `bytes` on every connection of `fds` every period, spread over
// it, reads everything, and measures its process's CPU time over the
// window.
SideReport run_spread_side(std::vector<int> fds, std::uint32_t bytes,
                           const FloorSchedule& schedule);

}  // namespace ravo::bench
