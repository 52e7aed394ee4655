/*
 * Carries SIGHUP from the signal handler to the server's loop through one atomic flag, which the
 * handler sets and take_reload_request clears.
 */
#include "shared/platform/reload_signal.hpp"

#include <signal.h>

#include <atomic>

namespace ravo {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "reload_requested is written from a signal handler");

std::atomic<bool> reload_requested{false};

void on_reload_signal(int /*signal_number*/) {
    reload_requested.store(true);
}

} // namespace

void install_reload_handler() {
    struct sigaction action {};
    action.sa_handler = on_reload_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

bool take_reload_request() {
    // Reads and clears in one step, so a signal arriving in between is not lost; several signals
    // before a call count as one.
    return reload_requested.exchange(false);
}

} // namespace ravo
