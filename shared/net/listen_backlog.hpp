#pragma once

namespace ravo::net {

// The longest queue of pending connections the system lets a listening
// socket have (net.core.somaxconn on Linux), for a server that must not
// drop connection attempts in a burst; SOMAXCONN when it cannot be read.
int system_listen_backlog();

} // namespace ravo::net
