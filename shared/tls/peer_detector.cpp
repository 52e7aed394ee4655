#include "shared/tls/peer_detector.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>

#include "shared/platform/clock.hpp"

namespace ravo::tls {

namespace {

constexpr unsigned char tls_handshake_record = 0x16;
constexpr unsigned char tls_major_version = 0x03;

// The peer has finished sending (or the socket failed): nothing will ever
// follow the bytes already received.
bool peer_finished_sending(int socket) {
    pollfd entry{socket, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The socket is reported readable only once at least `bytes` bytes wait in
// it (or the peer has finished sending). A lone first byte that is only
// peeked at would otherwise keep a level-triggered readiness wait firing,
// and the connection spinning, until the peer sends more.
void wake_at(int socket, int bytes) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

} // namespace

Detection PeerDetector::step(int socket) {
    const Detection detection = peek(socket);
    if (lone_byte_seen_ && detection != Detection::waiting) {
        wake_at(socket, 1);
    }
    return detection;
}

Detection PeerDetector::peek(int socket) {
    unsigned char first[2];
    const ssize_t got = ::recv(socket, first, sizeof first, MSG_PEEK);
    if (got == 0) {
        return Detection::closed;
    }
    if (got < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            return Detection::waiting;
        }
        if (error == ECONNRESET || error == ECONNABORTED) {
            return Detection::closed;
        }
        throw std::runtime_error("socket error " + std::to_string(error));
    }
    if (first[0] != tls_handshake_record) {
        return Detection::plain;
    }
    if (got == 2) {
        return first[1] == tls_major_version ? Detection::tls : Detection::plain;
    }
    // A lone 0x16: wait for the second byte, but not forever.
    const std::uint64_t now = now_ms();
    if (!lone_byte_seen_) {
        lone_byte_seen_ = true;
        lone_byte_since_ms_ = now;
        wake_at(socket, 2);
    }
    if (peer_finished_sending(socket) || now - lone_byte_since_ms_ >= lone_handshake_byte_limit_ms) {
        return Detection::closed;
    }
    return Detection::waiting;
}

} // namespace ravo::tls
