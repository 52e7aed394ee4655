#pragma once

#include <cstdint>

namespace ravo {

// Milliseconds of the steady (monotonic) clock: nanoseconds / 1000000.
// Every time stamp, deadline and interval uses it.
std::uint64_t now_ms();

// Milliseconds from `since` to `now`; 0 when `now` is not later (a stamp
// taken after `now` was read, or a clock replaced in a test).
constexpr std::uint64_t elapsed_ms(std::uint64_t since, std::uint64_t now) noexcept {
    return now > since ? now - since : 0;
}

// Microseconds of the same clock: nanoseconds / 1000, so that
// now_us() / 1000 is now_ms() at the same instant. For measuring short
// intervals (latencies); with a test clock it is that clock's ms * 1000.
std::uint64_t now_us();

// Tests replace the clock with a function of their own; nullptr restores
// the steady clock. Not for use by the programs themselves.
using ClockFunction = std::uint64_t (*)();
void set_clock_for_testing(ClockFunction clock);

} // namespace ravo
