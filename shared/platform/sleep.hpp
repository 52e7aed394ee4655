#pragma once

#include <cstdint>

namespace ravo {

// Asks for a 1 ms system timer resolution so that the main loop's 1 ms
// pauses are close to 1 ms: timeBeginPeriod(1) on Windows, once per process
// and never released. Linux timers already have that resolution, so there
// it does nothing.
void request_timer_resolution();

// Sleeps the calling thread for `milliseconds` (the main loop uses 1).
void sleep_ms(std::uint32_t milliseconds);

// Gives up the rest of the calling thread's time slice.
void yield_thread();

} // namespace ravo
