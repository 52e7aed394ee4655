#pragma once

#include <openssl/types.h>

#include "shared/platform/socket_handle.hpp"

namespace ravo::tls {

// A socket BIO that never raises SIGPIPE: writes use the platform's send
// (MSG_NOSIGNAL on POSIX systems), so a peer that has gone shows up as a
// failed write instead of ending the process. Reads, retries and end-of-stream behave as the library's own
// socket BIO. The socket is not closed with the BIO. Null on failure.
BIO* new_socket_bio(SocketHandle socket);

} // namespace ravo::tls
