// The TLS side of the TCP transport: every place where TcpEndpoint and
// TcpConnection hand work to the TLS module. Without TLS options none of
// these is reached: no context is created, so every connection is plain.

#include <stdexcept>

#include "shared/net/tcp_connection.hpp"
#include "shared/net/tcp_endpoint.hpp"

namespace ravo::net {
namespace {

[[noreturn]] void tls_unavailable() {
    throw std::logic_error("TLS is not built into this transport yet");
}

} // namespace

void TcpEndpoint::create_tls_contexts(const TransportOptions& options) {
    bool wants_server = !options.tls_cert.empty() || !options.key_dir.empty();
    bool wants_client = options.tls || !options.tls_pin.empty() || !options.tls_ca.empty();
    if (wants_server || wants_client) {
        // TLS: server_context_ = make_server_context(tls_cert, tls_key, key_dir, "ravo-server");
        //      client_context_ = make_client_context(tls_pin, tls_ca, host);
        throw std::runtime_error("TLS is not built into this transport yet");
    }
}

std::string TcpEndpoint::server_pin() const {
    // TLS: the identity pin of server_context_.
    return {};
}

void TcpConnection::init_tls() {
    // TLS: server context -> state detecting; client context -> start_tls(false).
    tls_unavailable();
}

void TcpConnection::start_tls(bool /*server_role*/) {
    // TLS: create the session from context_, attach socket_, set the role
    // (client: server name and address check), state handshaking.
    tls_unavailable();
}

bool TcpConnection::handshake_step() {
    // TLS: one SSL_do_handshake step; on completion peer pin, pin and
    // authority checks, verified, state established.
    tls_unavailable();
}

void TcpConnection::read_tls() {
    // TLS: up to 64 reads of 4096 bytes into receive_buffer_; a clean close
    // sets closed_.
    tls_unavailable();
}

TcpConnection::WriteResult TcpConnection::write_tls(std::string_view /*bytes*/) {
    // TLS: one SSL_write; want read/write -> stopped.
    tls_unavailable();
}

void TcpConnection::close_tls() {
    // TLS: the close notification once, without waiting for the peer's.
}

} // namespace ravo::net
