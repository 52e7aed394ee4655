#include "shared/net/tcp_endpoint.hpp"

#include <stdexcept>

#include "shared/net/tcp_connection.hpp"
#include "shared/platform/signals.hpp"

namespace ravo::net {
namespace {

// How often a connect without a time limit looks at stop_requested: an
// operator's Ctrl-C ends the wait for a server that never answers within
// this time (well under 100 ms), not after the system gives up (minutes).
constexpr std::uint32_t stop_check_interval_ms = 10;

// Raises "socket error N" unless the platform call succeeded (0).
void check(int error_number) {
    if (error_number != 0) {
        throw_socket_error(error_number);
    }
}

} // namespace

TcpEndpoint::TcpEndpoint(const TransportOptions& options)
    : host_(options.host), listen_backlog_(options.listen_backlog), timeout_ms_(options.timeout_ms) {
    // Writes to a socket whose peer has gone must fail, not end the program.
    ignore_broken_pipe();
    create_tls_contexts(options);
}

int TcpEndpoint::listen(int port) {
    Socket socket = open_tcp_socket();
    platform::Ipv4Address address = parse_ipv4(host_, port);
    // A restarted server may bind its port again while connections of the
    // previous run linger in TIME_WAIT; a port another socket listens on
    // still fails with EADDRINUSE.
    check(platform::set_reuse_address(socket.fd()));
    check(platform::bind_socket(socket.fd(), address));
    check(platform::listen_socket(socket.fd(), listen_backlog_));
    configure_socket(socket);
    int bound_port = 0;
    check(platform::local_port(socket.fd(), bound_port));
    listener_ = std::move(socket);
    return bound_port;
}

std::unique_ptr<Connection> TcpEndpoint::connect(int port) {
    Socket socket = timeout_ms_ == 0 ? connect_until_stopped(port) : connect_with_limit(port);
    if (!socket.valid()) {
        return nullptr;  // a stop was requested while connecting
    }
    return std::make_unique<TcpConnection>(std::move(socket), client_context_);
}

platform::Ipv4Address TcpEndpoint::address_of(int port) const {
    return parse_ipv4(host_, port);
}

Socket TcpEndpoint::begin_connect(const platform::Ipv4Address& address) const {
    Socket socket = open_tcp_socket();
    configure_socket(socket);
    const int error_number = platform::connect_start(socket.fd(), address);
    if (error_number != 0 && !platform::is_connect_in_progress(error_number)) {
        throw_socket_error(error_number);
    }
    return socket;
}

std::unique_ptr<TcpConnection> TcpEndpoint::finish_connect(Socket& pending) const {
    const int error_number = platform::connect_outcome(pending.fd());
    if (error_number != 0) {
        if (platform::is_connect_in_progress(error_number)) {
            return nullptr;
        }
        throw_socket_error(error_number);
    }
    return std::make_unique<TcpConnection>(std::move(pending), client_context_);
}

Socket TcpEndpoint::connect_until_stopped(int port) const {
    Socket socket = open_tcp_socket();
    platform::Ipv4Address address = parse_ipv4(host_, port);
    configure_socket(socket);
    int error_number = platform::connect_start(socket.fd(), address);
    if (error_number == 0) {
        return socket;
    }
    if (!platform::is_connect_in_progress(error_number)) {
        throw_socket_error(error_number);
    }
    // The stop flag is looked at between slices of the wait, so a stop
    // request from any thread (a signal handler, the console's handler
    // thread) is seen, whichever thread the system chose to run it on.
    while (!stop_requested.load()) {
        switch (platform::wait_for_connect(socket.fd(), stop_check_interval_ms, &error_number)) {
        case platform::ConnectWait::connected:
            return socket;
        case platform::ConnectWait::failed:
            throw_socket_error(error_number);
        case platform::ConnectWait::timed_out:
            break;
        }
    }
    return Socket();
}

Socket TcpEndpoint::connect_with_limit(int port) const {
    Socket socket = open_tcp_socket();
    platform::Ipv4Address address = parse_ipv4(host_, port);
    configure_socket(socket);
    const int error_number = platform::connect_start(socket.fd(), address);
    if (error_number == 0) {
        return socket;
    }
    if (!platform::is_connect_in_progress(error_number)) {
        throw std::runtime_error("connection refused");
    }
    switch (platform::wait_for_connect(socket.fd(), timeout_ms_)) {
    case platform::ConnectWait::connected:
        return socket;
    case platform::ConnectWait::timed_out:
        throw std::runtime_error("status query timed out");
    case platform::ConnectWait::failed:
        break;
    }
    throw std::runtime_error("connection refused");
}

std::unique_ptr<Connection> TcpEndpoint::accept() {
    Socket socket = accept_socket();
    if (!socket.valid()) {
        return nullptr;
    }
    return adopt(std::move(socket));
}

Socket TcpEndpoint::accept_socket() {
    SocketHandle accepted = invalid_socket_handle;
    if (int error_number = platform::accept_socket(listener_.fd(), accepted); error_number != 0) {
        if (platform::is_transient_accept_error(error_number)) {
            return Socket();
        }
        throw_socket_error(error_number);
    }
    return Socket(accepted);
}

std::unique_ptr<TcpConnection> TcpEndpoint::adopt(Socket socket) const {
    configure_socket(socket);
    return std::make_unique<TcpConnection>(std::move(socket), server_context_);
}

} // namespace ravo::net
