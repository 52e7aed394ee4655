#include "shared/tls/session.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "shared/platform/sockets.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/socket_bio.hpp"
#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

namespace {

constexpr int max_reads_per_call = 64;
constexpr int read_chunk = 4096;

bool wants_network(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// The peer went away: a close, or a socket-level failure with nothing queued.
bool peer_gone(int error) {
    return (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL) && ERR_peek_error() == 0;
}

// The certificate must list the numeric address `host`. An IPv4 address is
// handed over as its 4 bytes, which the client has parsed already, sparing
// the library's own text parser; an IPv6 one as text.
bool expect_address(X509_VERIFY_PARAM* parameters, const std::string& host) {
    std::uint32_t address = 0;
    if (platform::parse_ipv4(host, address)) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(address >> 24),
                                        static_cast<unsigned char>(address >> 16),
                                        static_cast<unsigned char>(address >> 8),
                                        static_cast<unsigned char>(address)};
        return X509_VERIFY_PARAM_set1_ip(parameters, bytes, sizeof bytes) == 1;
    }
    return X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
}

} // namespace

Session::Session(std::shared_ptr<const Context> context, SocketHandle socket) : context_(std::move(context)) {
    clear_tls_errors();
    ssl_ = SSL_new(context_->native());
    if (ssl_ == nullptr) {
        throw std::runtime_error("TLS: " + tls_error_text());
    }
    BIO* bio = new_socket_bio(socket);
    if (bio == nullptr) {
        SSL_free(ssl_);
        throw std::runtime_error("TLS: " + tls_error_text());
    }
    SSL_set_bio(ssl_, bio, bio);
}

std::unique_ptr<Session> Session::client(std::shared_ptr<const Context> context, SocketHandle socket) {
    std::unique_ptr<Session> session(new Session(std::move(context), socket));
    SSL* ssl = session->ssl_;
    SSL_set_connect_state(ssl);
    const std::string& host = session->context_->host();
    const bool numeric = platform::is_numeric_address(host);
    bool ok = true;
    if (!host.empty() && !numeric) {
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }
    if (ok && session->context_->verification() && !host.empty()) {
        ok = numeric ? expect_address(SSL_get0_param(ssl), host) : SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        throw std::runtime_error("TLS: " + tls_error_text());
    }
    return session;
}

std::unique_ptr<Session> Session::server(std::shared_ptr<const Context> context, SocketHandle socket) {
    std::unique_ptr<Session> session(new Session(std::move(context), socket));
    SSL_set_accept_state(session->ssl_);
    return session;
}

Session::~Session() {
    if (established_ && !failed_) {
        clear_tls_errors();
        SSL_shutdown(ssl_);
        clear_tls_errors();
    }
    SSL_free(ssl_);
}

HandshakeStatus Session::handshake_step() {
    if (established_) {
        return HandshakeStatus::established;
    }
    if (gone_) {
        return HandshakeStatus::closed;
    }
    clear_tls_errors();
    const int result = SSL_do_handshake(ssl_);
    if (result != 1) {
        const int error = SSL_get_error(ssl_, result);
        if (wants_network(error)) {
            return HandshakeStatus::pending;
        }
        if (peer_gone(error)) {
            gone_ = true;
            return HandshakeStatus::closed;
        }
        failed_ = true;
        throw ProtocolError("TLS handshake failed: " + tls_error_text());
    }
    complete_handshake();
    return HandshakeStatus::established;
}

void Session::complete_handshake() {
    peer_pin_ = key_pin(SSL_get0_peer_certificate(ssl_));
    if (!context_->server_role()) {
        const std::string& expected = context_->expected_pin();
        if (!expected.empty() && peer_pin_ != expected) {
            throw std::runtime_error("TLS: the server's key " + peer_pin_ + " does not match the pin " + expected);
        }
        if (context_->verification()) {
            const long result = SSL_get_verify_result(ssl_);
            if (result != X509_V_OK) {
                throw std::runtime_error(std::string("TLS: the server's certificate is not trusted: ") +
                                         X509_verify_cert_error_string(result));
            }
        }
        verified_ = !expected.empty() || context_->verification();
    }
    established_ = true;
}

std::size_t Session::write(std::string_view bytes) {
    clear_tls_errors();
    const int size = bytes.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes.size());
    const int result = SSL_write(ssl_, bytes.data(), size);
    if (result > 0) {
        return static_cast<std::size_t>(result);
    }
    if (wants_network(SSL_get_error(ssl_, result))) {
        return 0;
    }
    failed_ = true;
    throw std::runtime_error("connection closed while sending (TLS): " + tls_error_text());
}

bool Session::pending() const {
    return !gone_ && SSL_pending(ssl_) > 0;
}

bool Session::read_into(std::string& buffer) {
    if (gone_) {
        return true;
    }
    char chunk[read_chunk];
    for (int reads = 0; reads < max_reads_per_call; ++reads) {
        clear_tls_errors();
        const int result = SSL_read(ssl_, chunk, sizeof chunk);
        if (result > 0) {
            buffer.append(chunk, static_cast<std::size_t>(result));
            continue;
        }
        const int error = SSL_get_error(ssl_, result);
        if (wants_network(error)) {
            return false;
        }
        if (peer_gone(error)) {
            gone_ = true;
            return true;
        }
        failed_ = true;
        throw ProtocolError("TLS read failed: " + tls_error_text());
    }
    return false;
}

} // namespace ravo::tls
