#include "shared/net/listen_backlog.hpp"

#include <winsock2.h>

namespace ravo::net {

// SOMAXCONN asks Windows Sockets for the largest queue the system allows.
int system_listen_backlog() {
    return SOMAXCONN;
}

} // namespace ravo::net
