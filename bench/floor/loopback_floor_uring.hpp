#pragma once

// One thread's loop of the loopback floor's burst design through io_uring:
// a ring of its own (single issuer with deferred task work where the kernel
// has them), a multishot receive on every connection into a ring of
// provided buffers, and one io_uring_enter per boundary of the schedule
// that submits the period's sends and then sleeps until the next boundary,
// where the receives that arrived meanwhile complete all at once.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/floor/loopback_floor_schedule.hpp"
#include "bench/floor/loopback_floor_side.hpp"

namespace ravo::bench {

// `incoming_bytes` is what the other side writes per connection and period
// (it sizes the provided buffers).
LoopReport run_uring_bursts(std::vector<int> fds, std::uint32_t bytes,
                            std::uint32_t incoming_bytes, const FloorSchedule& schedule);

}  // namespace ravo::bench
