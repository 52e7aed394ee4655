/*
 * Passes pauses to the standard library; a sleep may last longer than asked.
 */
#include "shared/platform/sleep.hpp"

#include <chrono>
#include <thread>

namespace ravo {

void sleep_ms(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void yield_thread() {
    std::this_thread::yield();
}

} // namespace ravo
