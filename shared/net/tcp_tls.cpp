// The TLS side of the TCP transport: every place where TcpEndpoint and
// TcpConnection hand work to the TLS module. Without TLS options none of
// these is reached: no context is created, so every connection is plain.

#include "shared/net/tcp_connection.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "shared/tls/client_context.hpp"
#include "shared/tls/context.hpp"
#include "shared/tls/server/server_context.hpp"

namespace ravo::net {

void TcpEndpoint::create_tls_contexts(const TransportOptions& options) {
    if (!options.tls_cert.empty() || !options.key_dir.empty()) {
        // A self-signed certificate names the addresses it is reached at
        // (by default the one it serves), so that a client can also trust
        // it as an authority, not only by its pin.
        if (!options.key_dir.empty()) {
            certificate_addresses_ = options.cert_addresses;
            if (certificate_addresses_.empty() && !options.host.empty() && options.host != "0.0.0.0") {
                certificate_addresses_.push_back(options.host);
            }
        }
        server_context_ = tls::make_server_context(options.tls_cert, options.tls_key, options.key_dir, "ravo-server",
                                                   certificate_addresses_);
    }
    if (options.tls || !options.tls_pin.empty() || !options.tls_ca.empty()) {
        client_context_ = tls::make_client_context(options.tls_pin, options.tls_ca, host_);
    }
}

std::string TcpEndpoint::server_pin() const {
    return server_context_ ? server_context_->identity_pin() : std::string();
}

std::optional<std::string> TcpEndpoint::replaced_server_pin() const {
    return server_context_ ? server_context_->replaced_pin() : std::nullopt;
}

bool TcpEndpoint::server_certificate_reissued() const {
    return server_context_ && server_context_->certificate_reissued();
}

void TcpConnection::init_tls() {
    if (context_->server_role()) {
        state_ = ConnectionState::detecting;
    } else {
        start_tls(false);
    }
}

bool TcpConnection::detect_step() {
    switch (detector_.step(socket_.fd())) {
    case tls::Detection::waiting:
        return false;
    case tls::Detection::closed:
        closed_ = true;
        return false;
    case tls::Detection::plain:
        state_ = ConnectionState::plain;
        return true;
    case tls::Detection::tls:
        break;
    }
    // The peeked bytes stay in the socket for the TLS layer to read.
    start_tls(true);
    return handshake_step();
}

void TcpConnection::start_tls(bool server_role) {
    session_ = server_role ? tls::Session::server(context_, socket_.fd()) : tls::Session::client(context_, socket_.fd());
    state_ = ConnectionState::handshaking;
}

bool TcpConnection::handshake_step() {
    switch (session_->handshake_step()) {
    case tls::HandshakeStatus::pending:
        return false;
    case tls::HandshakeStatus::closed:
        closed_ = true;
        return false;
    case tls::HandshakeStatus::established:
        break;
    }
    peer_pin_ = session_->peer_pin();
    verified_ = session_->verified();
    state_ = ConnectionState::established;
    return true;
}

bool TcpConnection::input_buffered() const {
    return arrivals_waiting_ || (state_ == ConnectionState::established && session_->pending());
}

void TcpConnection::read_tls() {
    if (session_->read_into(receive_buffer_)) {
        closed_ = true;
    }
}

TcpConnection::WriteResult TcpConnection::write_tls(std::string_view bytes) {
    const std::size_t taken = session_->write(bytes);
    return WriteResult{taken, taken == 0};
}

void TcpConnection::close_tls() {
    session_.reset();  // sends the close notification of an established session
}

} // namespace ravo::net
