/*
 * Wraps the platform's socket calls in an owning type and turns the error numbers they return into
 * exceptions. A Socket closes its handle when destroyed, while configure_socket only borrows one,
 * so its caller still owns the socket after a failure.
 */
#include "shared/net/socket.hpp"

#include <stdexcept>

namespace ravo::net {

Socket::~Socket() {
    if (valid()) {
        platform::close_socket(fd_);
    }
}

// The handle already held is closed first, and `other` is left invalid so that a handle is closed
// once. Without the self-check, a self-move would close the socket and lose it.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) {
            platform::close_socket(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = invalid_socket_handle;
    }
    return *this;
}

Socket open_tcp_socket() {
    SocketHandle handle = invalid_socket_handle;
    // A nonzero result is the error number itself; a Socket takes ownership only after success.
    if (int error_number = platform::open_tcp_socket(handle); error_number != 0) {
        throw_socket_error(error_number);
    }
    return Socket(handle);
}

platform::Ipv4Address parse_ipv4(const std::string& host, int port) {
    platform::Ipv4Address address;
    address.port = static_cast<std::uint16_t>(port);
    if (!platform::parse_ipv4(host, address.address)) {
        throw std::runtime_error("TCP requires a numeric IPv4 address");
    }
    return address;
}

void configure_socket(const Socket& socket) {
    if (int error_number = platform::set_non_blocking(socket.fd()); error_number != 0) {
        throw_socket_error(error_number);
    }
    if (int error_number = platform::set_no_delay(socket.fd()); error_number != 0) {
        throw_socket_error(error_number);
    }
}

} // namespace ravo::net
