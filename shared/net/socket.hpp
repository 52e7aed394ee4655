#pragma once

#include <netinet/in.h>

#include <cstdint>

#include <string>

namespace ravo::net {

// Owns one socket descriptor and closes it when destroyed (default close
// behaviour: no shutdown call, no linger setting).
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Raises std::runtime_error "socket error " followed by the error number in
// signed decimal.
[[noreturn]] void throw_socket_error(int error_number);

// A new IPv4 TCP stream socket (close-on-exec). Raises "socket error N".
Socket open_tcp_socket();

// Parses a dotted numeric IPv4 address; host names are not resolved.
// Raises std::runtime_error "TCP requires a numeric IPv4 address".
sockaddr_in parse_ipv4(const std::string& host, int port);

// The set-up of every socket of the transport: non-blocking mode and the
// no-delay option. Raises "socket error N".
void configure_socket(const Socket& socket);

} // namespace ravo::net
