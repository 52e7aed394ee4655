#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/platform/byte_range.hpp"
#include "shared/platform/socket_handle.hpp"

// The operating system's TCP socket calls, as the transport and the TLS
// layer use them. Calls that can fail return 0 or the platform's error
// number (errno on POSIX systems, the Windows Sockets number on Windows),
// which "socket error N" messages show.
namespace ravo::platform {

// A numeric IPv4 address and a port, both in host byte order.
struct Ipv4Address {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The socket library for the lifetime of the object: Windows Sockets 2.2
// started by the constructor and ended by the destructor; nothing to do on
// POSIX systems. Raises std::runtime_error "socket error N".
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
};

// The error number of the calling thread's last failed socket call.
int last_socket_error();

// Raises std::runtime_error "socket error " followed by the error number in
// signed decimal.
[[noreturn]] void throw_socket_error(int error_number);

// Classes of error numbers.
bool is_would_block(int error_number);         // nothing can be done now (interrupted calls too)
bool is_connection_gone(int error_number);     // the connection was aborted or reset
bool is_gone_while_sending(int error_number);  // a write found the peer gone
bool is_connect_in_progress(int error_number); // a non-blocking connect goes on
// Errors that accept reports for a connection that has already failed; the
// next accept call may find a good one.
bool is_transient_accept_error(int error_number);

// Parses a dotted numeric IPv4 address; host names are not resolved.
bool parse_ipv4(const std::string& host, std::uint32_t& address);
// True for a numeric IPv4 or IPv6 address.
bool is_numeric_address(const std::string& host);

// A new IPv4 TCP stream socket (not inherited by child programs).
int open_tcp_socket(SocketHandle& socket);
void close_socket(SocketHandle socket) noexcept;

int set_non_blocking(SocketHandle socket);
int set_no_delay(SocketHandle socket);
// Lets a listening socket bind a port whose earlier connections linger in
// TIME_WAIT (POSIX SO_REUSEADDR). Nothing on Windows, where that option
// would let another program take over a port in use.
int set_reuse_address(SocketHandle socket);

int bind_socket(SocketHandle socket, const Ipv4Address& address);
int listen_socket(SocketHandle socket, int backlog);
// The port the socket is bound to.
int local_port(SocketHandle socket, int& port);
// A pending connection of a listening socket, not inherited by child
// programs; a would-block error when none is pending.
int accept_socket(SocketHandle listener, SocketHandle& accepted);

// Connects a blocking socket and waits for the outcome, however long it
// takes (a POSIX signal that interrupts the wait does not end it). The
// transport itself never blocks in a connect: it waits in short slices
// (wait_for_connect) so that a stop request can end the wait.
int connect_blocking(SocketHandle socket, const Ipv4Address& address);
// Starts a connect on a non-blocking socket; is_connect_in_progress tells
// the error of a connect that goes on.
int connect_start(SocketHandle socket, const Ipv4Address& address);

enum class ConnectWait {
    connected,  // the socket is writable and has no pending error
    timed_out,  // nothing happened within the limit
    failed,     // the wait failed, the socket signalled an exception or has a pending error
};
// Waits at most `timeout_ms` for a started connect to end. A signal that
// interrupts the wait does not end it early. When the outcome is `failed`
// and `error_number` is given, it receives the connect's error number (read
// back from the socket), or the wait's own.
ConnectWait wait_for_connect(SocketHandle socket, std::uint32_t timeout_ms, int* error_number = nullptr);
// Without waiting, how a started connect stands: 0 once connected, an error
// that is_connect_in_progress accepts while it goes on, else its error.
int connect_outcome(SocketHandle socket);

// One send or receive without blocking (a send never raises SIGPIPE):
// the byte count, or -1 with the error in last_socket_error(). A receive
// with `peek` leaves the bytes in the socket.
std::ptrdiff_t send_bytes(SocketHandle socket, const char* data, std::size_t size);
// The same for the bytes of `count` ranges in order, in one call.
std::ptrdiff_t send_ranges(SocketHandle socket, const ByteRange* ranges, std::size_t count);
std::ptrdiff_t receive_bytes(SocketHandle socket, char* buffer, std::size_t size, bool peek = false);

// True when the peer has finished sending (or the socket failed), so that
// nothing will follow the bytes already received.
bool peer_finished_sending(SocketHandle socket);

// The socket is reported readable only once at least `bytes` bytes wait in
// it (or the peer has finished sending). Where the platform has no such
// mark this does nothing.
void set_receive_low_mark(SocketHandle socket, int bytes);

} // namespace ravo::platform
