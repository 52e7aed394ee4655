#pragma once

// Address conversions that the POSIX and Windows socket files share; for
// those files only. parse_ipv4 and is_numeric_address (sockets.hpp) are
// defined beside them.

#include "shared/platform/sockets.hpp"
#include "system_sockets.hpp"

namespace ravo::platform {

sockaddr_in to_sockaddr(const Ipv4Address& address);

} // namespace ravo::platform
