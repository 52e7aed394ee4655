#pragma once

namespace ravo {

// A socket is a file descriptor.
using SocketHandle = int;
inline constexpr SocketHandle invalid_socket_handle = -1;

} // namespace ravo
