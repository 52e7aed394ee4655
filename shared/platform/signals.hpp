#pragma once

#include <atomic>

namespace ravo {

// Set when the operator asks the program to stop (POSIX: interrupt,
// terminate or hang-up signal; Windows: a console control event). Only ever
// goes from false to true; the session loop reads it once per turn.
extern std::atomic<bool> stop_requested;

// The handler of every stop request: sets stop_requested with an atomic
// exchange and does nothing else (async-signal-safe). `event` is the signal
// number or the console control event.
void console_control_handler(int event);

// POSIX: installs console_control_handler for SIGINT, SIGTERM and SIGHUP
// (system calls interrupted by them are restarted) and ignores SIGPIPE.
// Windows: registers it as the console control handler for interrupt,
// break, close, log-off and shutdown events.
void install_console_control_handler();

// Ignores SIGPIPE for the whole process, so that writing to a socket whose
// peer has gone yields an error number instead of ending the program.
// Idempotent; called by every TCP endpoint. Nothing to do on Windows.
void ignore_broken_pipe();

} // namespace ravo
