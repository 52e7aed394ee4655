/*
 * Reads the steady clock in milliseconds or microseconds, unless a test has stored its own
 * function in the shared atomic pointer that both readers look at first.
 */
#include "shared/platform/clock.hpp"

#include <atomic>
#include <chrono>

namespace ravo {
namespace {

// Relaxed order is enough, since no other data is published along with the pointer.
std::atomic<ClockFunction> test_clock{nullptr};

} // namespace

std::uint64_t now_ms() {
    if (ClockFunction clock = test_clock.load(std::memory_order_relaxed)) {
        return clock();
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // The division cuts off the rest: 1999999 ns gives 1 here and 1999 in now_us, which agree on
    // the millisecond.
    return static_cast<std::uint64_t>(ns) / 1000000u;
}

std::uint64_t now_us() {
    if (ClockFunction clock = test_clock.load(std::memory_order_relaxed)) {
        return clock() * 1000u;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<std::uint64_t>(ns) / 1000u;
}

void set_clock_for_testing(ClockFunction clock) {
    test_clock.store(clock, std::memory_order_relaxed);
}

} // namespace ravo
