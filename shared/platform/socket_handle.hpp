#pragma once

// SocketHandle, the operating system's handle of a socket, and
// invalid_socket_handle, the value that names no socket. Their definitions
// differ by platform and come from the build's platform folder.
#include "native_socket_handle.hpp"
