#include "shared/platform/signals.hpp"

#include <windows.h>

namespace ravo {
namespace {

// Runs on a thread the system creates for the event: interrupt (Ctrl+C),
// break (Ctrl+Break), close, log-off and shutdown all ask the session to
// leave, and the event counts as handled.
BOOL WINAPI on_console_event(DWORD event) {
    console_control_handler(static_cast<int>(event));
    return TRUE;
}

} // namespace

void install_console_control_handler() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Windows has no SIGPIPE: a write to a socket whose peer has gone fails
// with an error number.
void ignore_broken_pipe() {}

} // namespace ravo
