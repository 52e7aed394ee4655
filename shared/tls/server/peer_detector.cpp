#include "shared/tls/server/peer_detector.hpp"

#include "shared/platform/clock.hpp"
#include "shared/platform/sockets.hpp"

namespace ravo::tls {

namespace {

constexpr unsigned char tls_handshake_record = 0x16;
constexpr unsigned char tls_major_version = 0x03;

} // namespace

// A lone first byte that is only peeked at would keep a level-triggered
// readiness wait firing, and the connection spinning, until the peer sends
// more: while it is all there is, the socket reports input only once a
// second byte (or the peer's close) comes.
Detection PeerDetector::step(SocketHandle socket) {
    const Detection detection = peek(socket);
    if (lone_byte_seen_ && detection != Detection::waiting) {
        platform::set_receive_low_mark(socket, 1);
    }
    return detection;
}

Detection PeerDetector::peek(SocketHandle socket) {
    unsigned char first[2];
    const std::ptrdiff_t got =
        platform::receive_bytes(socket, reinterpret_cast<char*>(first), sizeof first, /*peek=*/true);
    if (got == 0) {
        return Detection::closed;
    }
    if (got < 0) {
        const int error = platform::last_socket_error();
        if (platform::is_would_block(error)) {
            return Detection::waiting;
        }
        if (platform::is_connection_gone(error)) {
            return Detection::closed;
        }
        platform::throw_socket_error(error);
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
        platform::set_receive_low_mark(socket, 2);
    }
    if (platform::peer_finished_sending(socket) || now - lone_byte_since_ms_ >= lone_handshake_byte_limit_ms) {
        return Detection::closed;
    }
    return Detection::waiting;
}

} // namespace ravo::tls
