#pragma once

#include <atomic>

namespace ravo {

// Set when the operator asks the program to stop (interrupt, terminate or
// hang-up signal). Only ever goes from false to true; the session loop reads
// it once per turn.
extern std::atomic<bool> stop_requested;

// Signal handler for SIGINT, SIGTERM and SIGHUP: sets stop_requested with an
// atomic exchange and does nothing else (async-signal-safe).
void console_control_handler(int signal_number);

// Installs console_control_handler for SIGINT, SIGTERM and SIGHUP (system
// calls interrupted by them are restarted) and ignores SIGPIPE.
void install_console_control_handler();

// Ignores SIGPIPE for the whole process, so that writing to a socket whose
// peer has gone yields an error number instead of ending the program.
// Idempotent; called by every TCP endpoint.
void ignore_broken_pipe();

} // namespace ravo
