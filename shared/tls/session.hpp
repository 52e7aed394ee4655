#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "shared/platform/socket_handle.hpp"
#include "shared/tls/context.hpp"

namespace ravo::tls {

enum class HandshakeStatus {
    pending,      // the library waits for the network; try again later
    closed,       // the peer went away during the handshake (not an error)
    established,  // complete and, for a client, trusted
};

// The TLS session of one connection over a non-blocking socket it does not
// own. Used from the thread that owns the connection.
class Session {
public:
    // Client set-up: client mode, the server name for a host name, and under
    // verification the host (a numeric address: one of the certificate's IP
    // addresses) that the server's certificate must match.
    // Raises "TLS: " and the TLS error text.
    static std::unique_ptr<Session> client(std::shared_ptr<const Context> context, SocketHandle socket);
    // Server set-up on an accepted socket. Raises "TLS: " and the TLS error text.
    static std::unique_ptr<Session> server(std::shared_ptr<const Context> context, SocketHandle socket);

    // Sends the close notification once (without waiting for the peer's) when
    // the session was established; a session that ended during its handshake
    // or after a failure sends nothing.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One non-blocking handshake step. Raises ProtocolError "TLS handshake
    // failed: " and the TLS error text; a client raises std::runtime_error
    // when the server's key does not match the pin or its certificate is not
    // trusted. Once closed it stays closed without touching the socket.
    HandshakeStatus handshake_step();

    // Writes from the start of bytes; returns the count taken, or 0 when the
    // same bytes are to be offered again at a later call. Raises
    // "connection closed while sending (TLS): " and the TLS error text.
    std::size_t write(std::string_view bytes);

    // Up to 64 reads of at most 4096 bytes, appended to buffer, stopping at
    // the first read that yields nothing. Returns true when the peer has
    // closed (with or without a close notification). Raises ProtocolError
    // "TLS read failed: " and the TLS error text.
    bool read_into(std::string& buffer);
    // Decrypted bytes wait inside the session: the socket may show nothing
    // more, yet a read would return data.
    bool pending() const;

    bool established() const { return established_; }
    // Client role: the server was checked by a pin or an authority.
    bool verified() const { return verified_; }
    // Key pin of the peer's certificate, or empty; set when established.
    const std::string& peer_pin() const { return peer_pin_; }

private:
    Session(std::shared_ptr<const Context> context, SocketHandle socket);
    void complete_handshake();

    std::shared_ptr<const Context> context_;
    SSL* ssl_ = nullptr;
    bool established_ = false;
    bool verified_ = false;
    bool gone_ = false;
    bool failed_ = false;
    std::string peer_pin_;
};

} // namespace ravo::tls
