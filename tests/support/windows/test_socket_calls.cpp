/*
 * Carries out the test-only socket calls with Winsock, which takes option values as char pointers,
 * hence the casts.
 */
#include "tests/support/test_socket_calls.hpp"

#include <winsock2.h>

namespace ravo::test {

void set_receive_buffer(SocketHandle socket, int size) {
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                 sizeof size);
}

void set_send_buffer(SocketHandle socket, int size) {
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                 sizeof size);
}

void set_linger_zero(SocketHandle socket) {
    linger option{1, 0};
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                 sizeof option);
}

bool wait_readable(SocketHandle socket, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores the first argument. A timeout (0) and an error (-1) both come back as false.
    return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

void finish_sending(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

bool has_receive_low_mark() {
    return false;
}

} // namespace ravo::test
