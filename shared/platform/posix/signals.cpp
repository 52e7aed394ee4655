#include "shared/platform/signals.hpp"

#include <signal.h>

namespace ravo {
namespace {

// sigaction fails only for an invalid signal number or handler.
void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void install_console_control_handler() {
    set_action(SIGINT, console_control_handler);
    set_action(SIGTERM, console_control_handler);
    set_action(SIGHUP, console_control_handler);
    set_action(SIGPIPE, SIG_IGN);
}

void ignore_broken_pipe() {
    set_action(SIGPIPE, SIG_IGN);
}

} // namespace ravo
