#include "shared/net/listen_backlog.hpp"

#include <sys/socket.h>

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
