#pragma once

#include <cstdint>

namespace ravo {

// A Windows Sockets SOCKET: a pointer-sized unsigned handle whose invalid
// value has every bit set.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle invalid_socket_handle = ~SocketHandle{0};

} // namespace ravo
