#pragma once

namespace ravo {

// The operator's request to reload configuration data: SIGHUP. POSIX
// systems only (posix/reload_signal.cpp), like the server that uses it. A
// server installs the handler once; its loop takes the request on its next
// turn.

// Makes SIGHUP set the reload request instead of stopping the program
// (system calls interrupted by it are restarted). Replaces what
// install_console_control_handler set up for SIGHUP.
void install_reload_handler();

// Whether a reload was requested since the last call; clears the request.
bool take_reload_request();

} // namespace ravo
