#include "shared/net/tcp_endpoint.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "shared/net/tcp_connection.hpp"
#include "shared/platform/signals.hpp"

namespace ravo::net {
namespace {

// Pending connect outcome read back from the socket; an error number or 0.
int pending_error(const Socket& socket) {
    int error_number = 0;
    socklen_t length = sizeof error_number;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error_number, &length) < 0) {
        return errno;
    }
    return error_number;
}

// Network errors that accept reports for a connection that has already
// failed; the next accept call may find a good one.
bool is_transient_accept_error(int error_number) {
    switch (error_number) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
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
    sockaddr_in address = parse_ipv4(host_, port);
    // A restarted server may bind its port again while connections of the
    // previous run linger in TIME_WAIT; a port another socket listens on
    // still fails with EADDRINUSE.
    const int reuse = 1;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
        throw_socket_error(errno);
    }
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(socket.fd(), listen_backlog_) < 0) {
        throw_socket_error(errno);
    }
    configure_socket(socket);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
        throw_socket_error(errno);
    }
    listener_ = std::move(socket);
    return ntohs(bound.sin_port);
}

std::unique_ptr<Connection> TcpEndpoint::connect(int port) {
    Socket socket = timeout_ms_ == 0 ? connect_blocking(port) : connect_with_limit(port);
    return std::make_unique<TcpConnection>(std::move(socket), client_context_);
}

Socket TcpEndpoint::connect_blocking(int port) const {
    Socket socket = open_tcp_socket();
    sockaddr_in address = parse_ipv4(host_, port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        int error_number = errno;
        if (error_number != EINTR && error_number != EALREADY && error_number != EISCONN) {
            throw_socket_error(error_number);
        }
        // A signal interrupted the wait (the restarted call reports the connect
        // as already under way or made); the connect goes on: wait for its end.
        pollfd entry{socket.fd(), POLLOUT, 0};
        while (::poll(&entry, 1, -1) < 0) {
            if (errno != EINTR) {
                throw_socket_error(errno);
            }
        }
        error_number = pending_error(socket);
        if (error_number != 0) {
            throw_socket_error(error_number);
        }
    }
    configure_socket(socket);
    return socket;
}

Socket TcpEndpoint::connect_with_limit(int port) const {
    Socket socket = open_tcp_socket();
    sockaddr_in address = parse_ipv4(host_, port);
    configure_socket(socket);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return socket;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        throw std::runtime_error("connection refused");
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    pollfd entry{socket.fd(), POLLOUT, 0};
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            throw std::runtime_error("status query timed out");
        }
        if (ready > 0) {
            break;
        }
        if (errno != EINTR) {
            throw std::runtime_error("connection refused");
        }
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || pending_error(socket) != 0) {
        throw std::runtime_error("connection refused");
    }
    return socket;
}

std::unique_ptr<Connection> TcpEndpoint::accept() {
    int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        int error_number = errno;
        if (is_transient_accept_error(error_number)) {
            return nullptr;
        }
        throw_socket_error(error_number);
    }
    Socket socket(fd);
    configure_socket(socket);
    return std::make_unique<TcpConnection>(std::move(socket), server_context_);
}

} // namespace ravo::net
