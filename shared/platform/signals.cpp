/*
 * Holds the process-wide stop flag and its handler; lock-free access keeps the handler from
 * waiting on a lock.
 */
#include "shared/platform/signals.hpp"

namespace ravo {

static_assert(std::atomic<bool>::is_always_lock_free,
              "stop_requested is written from a signal or console handler");

std::atomic<bool> stop_requested{false};

void console_control_handler(int /*event*/) {
    stop_requested.exchange(true);
}

} // namespace ravo
