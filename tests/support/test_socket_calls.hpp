#pragma once

// Socket calls that only tests make (the transport itself never needs
// them), one implementation per platform folder.

#include "shared/platform/socket_handle.hpp"

namespace ravo::test {

// Sets the socket's receive buffer size (to make a sender's writes stop early).
void set_receive_buffer(SocketHandle socket, int size);
// Sets the socket's send buffer size (so that a writer finds it full soon).
void set_send_buffer(SocketHandle socket, int size);
// Makes the next close a reset instead of an orderly close (linger 0).
void set_linger_zero(SocketHandle socket);
// Waits at most `timeout_ms` for the socket to become readable.
bool wait_readable(SocketHandle socket, int timeout_ms);
// Ends the sending direction only (the peer reads the end of the stream).
void finish_sending(SocketHandle socket);
// Whether sockets take a receive low-water mark (POSIX: yes; Windows: no).
bool has_receive_low_mark();

} // namespace ravo::test
