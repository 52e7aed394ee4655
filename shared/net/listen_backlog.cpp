/*
 * Reads the backlog limit from procfs, with SOMAXCONN when the file does not open or yields no
 * positive number.
 */
#include "shared/net/listen_backlog.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <fstream>

namespace ravo::net {

int system_listen_backlog() {
    std::ifstream limit("/proc/sys/net/core/somaxconn");
    int backlog = 0;
    if (limit >> backlog && backlog > 0) {
        return backlog;
    }
    return SOMAXCONN;
}

} // namespace ravo::net
