#pragma once

#include <cstdint>
#include <string>

#include "shared/platform/socket_handle.hpp"
#include "shared/platform/sockets.hpp"

namespace ravo::net {

// Owns one socket and closes it when destroyed (default close behaviour:
// no shutdown call, no linger setting).
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = invalid_socket_handle; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The platform's handle (a descriptor on POSIX systems).
    SocketHandle fd() const { return fd_; }
    bool valid() const { return fd_ != invalid_socket_handle; }

private:
    SocketHandle fd_ = invalid_socket_handle;
};

// Raises std::runtime_error "socket error " followed by the error number in
// signed decimal.
using platform::throw_socket_error;

// A new IPv4 TCP stream socket (not inherited by child programs). Raises
// "socket error N".
Socket open_tcp_socket();

// Parses a dotted numeric IPv4 address; host names are not resolved.
// Raises std::runtime_error "TCP requires a numeric IPv4 address".
platform::Ipv4Address parse_ipv4(const std::string& host, int port);

// The set-up of every socket of the transport: non-blocking mode and the
// no-delay option. Raises "socket error N".
void configure_socket(const Socket& socket);

} // namespace ravo::net
