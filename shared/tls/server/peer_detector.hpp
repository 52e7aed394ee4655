#pragma once

#include <cstdint>

#include "shared/platform/socket_handle.hpp"

namespace ravo::tls {

// How long a peer may show nothing but the first byte of a TLS record
// (0x16) before its connection is ended. A TLS client sends its whole first
// record at once, so the second byte normally arrives with the first; the
// limit only ends peers that stall (or have gone) after that single byte,
// which the peek alone could never tell apart.
inline constexpr std::uint64_t lone_handshake_byte_limit_ms = 5000;

enum class Detection {
    waiting,  // nothing decisive yet; ask again later
    plain,    // the peer speaks plain TCP
    tls,      // the peer starts a TLS handshake (16 03)
    closed,   // the peer has gone, or stalled after a lone 0x16 byte
};

// Finds out whether the peer of an accepted non-blocking socket starts TLS,
// by peeking at (never taking) its first two bytes. While only a lone 0x16
// has arrived, the socket is not reported readable until a second byte
// (or the peer's close) comes, so a waiting connection costs nothing.
class PeerDetector {
public:
    // One detection step. Raises "socket error " and the error number when
    // the peek fails other than by would-block, reset or abort.
    Detection step(SocketHandle socket);

private:
    Detection peek(SocketHandle socket);

    bool lone_byte_seen_ = false;
    std::uint64_t lone_byte_since_ms_ = 0;
};

} // namespace ravo::tls
