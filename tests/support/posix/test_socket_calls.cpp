/*
 * Thin POSIX wrappers over socket options, poll and shutdown, for tests that shape buffer sizes
 * and the way a connection ends.
 */
#include "tests/support/test_socket_calls.hpp"

#include <poll.h>
#include <sys/socket.h>

namespace ravo::test {

void set_receive_buffer(SocketHandle socket, int size) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void set_send_buffer(SocketHandle socket, int size) {
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void set_linger_zero(SocketHandle socket) {
    // Lingering switched on with a time of 0 makes close() discard unsent data and reset a TCP
    // connection.
    linger option{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

bool wait_readable(SocketHandle socket, int timeout_ms) {
    pollfd entry{socket, POLLIN, 0};
    // Hang-ups and errors count too, as poll reports them unasked; a timeout (0) and a failure
    // (-1) give false.
    return ::poll(&entry, 1, timeout_ms) > 0;
}

void finish_sending(SocketHandle socket) {
    ::shutdown(socket, SHUT_WR);
}

bool has_receive_low_mark() {
    return true;
}

} // namespace ravo::test
