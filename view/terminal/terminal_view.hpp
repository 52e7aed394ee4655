#pragma once

namespace ravo::view {

// Runs the live map on the process's terminal (/dev/tty), reading the
// event stream from `input_fd` without ever blocking on it, redrawing at
// most `max_fps` times per second, until the key q or SIGINT, SIGTERM or
// SIGHUP. At the end of the input the last picture stays. Returns the exit
// status; raises std::runtime_error when there is no terminal to draw on or
// the input cannot be read.
int run_terminal_view(int input_fd, int max_fps);

} // namespace ravo::view
