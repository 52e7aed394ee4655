#pragma once

// The burst design of the loopback floor, the cheapest honest way to carry
// a load test's traffic: every write of a period in one burst at its
// boundary, input taken once per period, through io_uring where the kernel
// lets it (epoll otherwise), on as many threads as asked, each owning a
// contiguous share of the connections.

#include <cstdint>
#include <vector>

#include "bench/floor/loopback_floor_schedule.hpp"
#include "bench/floor/loopback_floor_side.hpp"

namespace ravo::bench {

struct BurstPlan {
    std::uint32_t bytes = 0;           // written per connection and period
    std::uint32_t incoming_bytes = 0;  // what the other side writes, likewise
    std::uint32_t threads = 1;
    bool uring = false;  // through io_uring, else epoll
};

// Runs the side's loops on their threads while its main thread measures the
// process's CPU time over the window; returns when every loop is done.
// Raises std::runtime_error with a loop's failure.
SideReport run_burst_side(std::vector<int> fds, const BurstPlan& plan,
                          const FloorSchedule& schedule);

}  // namespace ravo::bench
