#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/net/endpoint.hpp"
#include "shared/net/socket.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo::tls {
class Context;
} // namespace ravo::tls

namespace ravo::net {

class TcpConnection;

// The "tcp" transport: IPv4 TCP connections to `host` (and a listening
// socket for a server), with TLS when the options ask for it. Constructed
// only by make_endpoint.
class TcpEndpoint final : public Endpoint {
public:
    // Creates the TLS contexts the options ask for; raises their errors.
    explicit TcpEndpoint(const TransportOptions& options);
    ~TcpEndpoint() override = default;

    int listen(int port) override;
    std::string server_pin() const override;
    // Set when the server identity is new because the key of its key
    // directory was lost: the pin of the certificate it replaced (empty
    // when that file held none).
    std::optional<std::string> replaced_server_pin() const;
    // Set when the self-signed certificate of the key directory was issued
    // again for the same key, because it named other addresses than asked.
    bool server_certificate_reissued() const;
    // The addresses the self-signed certificate of the key directory names
    // (empty without a key directory).
    const std::vector<std::string>& certificate_addresses() const { return certificate_addresses_; }
    std::unique_ptr<Connection> connect(int port) override;
    // The address of `port` on the endpoint's host, parsed once by a caller
    // that connects many times. Raises "TCP requires a numeric IPv4 address".
    platform::Ipv4Address address_of(int port) const;
    // Connecting without blocking, for a program that waits for many
    // connects on its own readiness loop: begin_connect starts a connect to
    // `address` on a new non-blocking socket, which shows writability once
    // the connect has ended; finish_connect then returns the connection
    // (with TLS when the options asked for it) and leaves `pending` empty,
    // or returns null while the connect goes on. Both raise "socket error N"
    // when the connect failed.
    Socket begin_connect(const platform::Ipv4Address& address) const;
    std::unique_ptr<TcpConnection> finish_connect(Socket& pending) const;
    void poll() override {}
    std::unique_ptr<Connection> accept() override;
    // accept in two steps, for a server that looks at the peer's address
    // before it spends anything on the connection: the next pending socket
    // as it came (invalid when none is pending; raises "socket error N" for
    // a failure that is not transient), then the connection on it, set up
    // as every accepted one is.
    Socket accept_socket();
    std::unique_ptr<TcpConnection> adopt(Socket socket) const;
    void shutdown() override {}

    // The listening socket's handle (invalid_socket_handle before listen),
    // for a caller that waits for readiness itself.
    SocketHandle native_handle() const noexcept { return listener_.fd(); }

private:
    // TLS touch point (tcp_tls.cpp): the server context when `tls_cert` or
    // `key_dir` is set, then the client context when `tls` is set or
    // `tls_pin` or `tls_ca` is not empty.
    void create_tls_contexts(const TransportOptions& options);

    // A session's connect: no time limit, but an empty socket once
    // stop_requested is set before the connect is made.
    Socket connect_until_stopped(int port) const;
    Socket connect_with_limit(int port) const;

    // Members are released in reverse order: client context, server
    // context, host, listening socket, then the socket library reference.
    platform::SocketLibrary socket_library_;  // started first, ended last
    Socket listener_;
    std::string host_;
    std::shared_ptr<tls::Context> server_context_;
    std::shared_ptr<tls::Context> client_context_;
    std::vector<std::string> certificate_addresses_;
    int listen_backlog_ = 32;
    std::uint32_t timeout_ms_ = 0;
};

} // namespace ravo::net
