#pragma once

#include <cstdint>

namespace ravo {

// Milliseconds of the steady (monotonic) clock: nanoseconds / 1000000.
// Every time stamp, deadline and interval uses it.
std::uint64_t now_ms();

// Tests replace the clock with a function of their own; nullptr restores
// the steady clock. Not for use by the programs themselves.
using ClockFunction = std::uint64_t (*)();
void set_clock_for_testing(ClockFunction clock);

} // namespace ravo
