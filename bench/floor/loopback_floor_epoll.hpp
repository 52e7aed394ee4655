#pragma once

// One thread's loop of the loopback floor's burst design through epoll,
// where io_uring is missing or refused: at each boundary of the schedule it
// wakes once, takes the input that arrived since the boundary before (one
// epoll_wait that does not wait, one recv per connection with data), and
// then writes the period's bytes on every connection, one send each.

#include <cstdint>
#include <vector>

#include "bench/floor/loopback_floor_schedule.hpp"
#include "bench/floor/loopback_floor_side.hpp"

namespace ravo::bench {

LoopReport run_epoll_bursts(std::vector<int> fds, std::uint32_t bytes,
                            const FloorSchedule& schedule);

}  // namespace ravo::bench
