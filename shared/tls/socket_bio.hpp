#pragma once

#include <openssl/types.h>

namespace ravo::tls {

// A socket BIO that never raises SIGPIPE: writes use send with MSG_NOSIGNAL,
// so a peer that has gone shows up as a failed write instead of ending the
// process. Reads, retries and end-of-stream behave as the library's own
// socket BIO. The socket is not closed with the BIO. Null on failure.
BIO* new_socket_bio(int socket);

} // namespace ravo::tls
