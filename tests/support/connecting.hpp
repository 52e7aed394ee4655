#pragma once

// Whether a program is in the middle of a connect, seen from outside.

#include <sys/types.h>

#include <chrono>

namespace ravo::test {

// Waits at most `limit` until the program `pid` holds a socket whose
// connect to 127.0.0.1:`port` is under way (TCP state SYN-SENT), read
// from /proc. False when none appeared in time.
bool wait_until_connecting(pid_t pid, int port, std::chrono::milliseconds limit);

} // namespace ravo::test
