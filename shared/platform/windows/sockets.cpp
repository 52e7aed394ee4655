/*
 * Puts Windows Sockets behind the program's own socket functions. A SocketLibrary must exist
 * first, because Windows Sockets calls fail until the library is started. Setup functions return 0
 * or an error number, while transfers return a byte count or -1 and leave the number to
 * last_socket_error. The is_... functions then sort such numbers into cases a caller can act on. A
 * non-blocking connect begins in connect_start and is settled by wait_for_connect or
 * connect_outcome.
 */
#include "shared/platform/sockets.hpp"

#include "shared/platform/socket_address.hpp"

#include <windows.h>

#include <climits>

namespace ravo::platform {
namespace {

SOCKET native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

// 0 on success, else the Windows Sockets error number.
int outcome(int result) {
    // The error number is kept per thread and a later call may replace it, so it is read at once.
    return result == SOCKET_ERROR ? WSAGetLastError() : 0;
}

// Child programs must not inherit the program's sockets.
void keep_from_children(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Returns the error stored on the socket itself, or the error of the query when that fails.
// Reading SO_ERROR also clears it, so a second call may return 0.
int pending_error(SocketHandle socket) {
    int error_number = 0;
    int length = sizeof error_number;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error_number), &length) ==
        SOCKET_ERROR) {
        return WSAGetLastError();
    }
    return error_number;
}

// Windows Sockets takes lengths as int. A size of 3,000,000,000 becomes 2,147,483,647 instead of a
// negative number, and the caller sees a partial transfer.
int clamp_size(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

} // namespace

SocketLibrary::SocketLibrary() {
    WSADATA data{};
    // WSAStartup returns its error number instead of setting the last error.
    if (int error_number = WSAStartup(MAKEWORD(2, 2), &data); error_number != 0) {
        // Throwing from the constructor means the destructor never runs, so WSACleanup is called
        // only after a successful start.
        throw_socket_error(error_number);
    }
}

SocketLibrary::~SocketLibrary() {
    WSACleanup();
}

int last_socket_error() {
    return WSAGetLastError();
}

// An interrupted call is grouped with "would block": in both cases nothing was transferred and the
// call can be repeated later.
bool is_would_block(int error_number) {
    return error_number == WSAEWOULDBLOCK || error_number == WSAEINTR;
}

bool is_connection_gone(int error_number) {
    return error_number == WSAECONNABORTED || error_number == WSAECONNRESET;
}

bool is_gone_while_sending(int error_number) {
    return is_connection_gone(error_number);
}

// A non-blocking connect that goes on reports "would block".
bool is_connect_in_progress(int error_number) {
    return error_number == WSAEWOULDBLOCK;
}

// These errors concern one waiting connection or a passing network state, not the listener, so
// accepting can go on. Any other number is reported as lasting.
bool is_transient_accept_error(int error_number) {
    switch (error_number) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENETDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
        return true;
    default:
        return false;
    }
}

// On failure the handle is set to the invalid value, so the caller never keeps an old one.
int open_tcp_socket(SocketHandle& socket) {
    SOCKET created = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET) {
        socket = invalid_socket_handle;
        return WSAGetLastError();
    }
    keep_from_children(created);
    socket = static_cast<SocketHandle>(created);
    return 0;
}

void close_socket(SocketHandle socket) noexcept {
    ::closesocket(native(socket));
}

int set_non_blocking(SocketHandle socket) {
    u_long one = 1;
    return outcome(::ioctlsocket(native(socket), FIONBIO, &one));
}

// Turns off the delay that gathers small writes into larger packets.
int set_no_delay(SocketHandle socket) {
    BOOL one = TRUE;
    return outcome(
        ::setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one));
}

// On Windows this option would let another socket bind a port already in use, so it is left unset
// and success is reported.
int set_reuse_address(SocketHandle /*socket*/) {
    return 0;
}

int bind_socket(SocketHandle socket, const Ipv4Address& address) {
    sockaddr_in native_address = to_sockaddr(address);
    return outcome(
        ::bind(native(socket), reinterpret_cast<const sockaddr*>(&native_address), sizeof native_address));
}

int listen_socket(SocketHandle socket, int backlog) {
    return outcome(::listen(native(socket), backlog));
}

// Tells which port the system chose after a bind to port 0. On failure `port` keeps its old value.
int local_port(SocketHandle socket, int& port) {
    sockaddr_in bound{};
    int length = sizeof bound;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR) {
        return WSAGetLastError();
    }
    port = ntohs(bound.sin_port);
    return 0;
}

int accept_socket(SocketHandle listener, SocketHandle& accepted) {
    SOCKET socket = ::accept(native(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
        accepted = invalid_socket_handle;
        return WSAGetLastError();
    }
    // The accepted socket is a new handle, so it needs its own call whatever was done to the
    // listener.
    keep_from_children(socket);
    accepted = static_cast<SocketHandle>(socket);
    return 0;
}

// The same system call as connect_start: whether it waits depends on the socket's mode, so this
// one needs a socket that is still blocking.
int connect_blocking(SocketHandle socket, const Ipv4Address& address) {
    return connect_start(socket, address);
}

int connect_start(SocketHandle socket, const Ipv4Address& address) {
    sockaddr_in native_address = to_sockaddr(address);
    return outcome(
        ::connect(native(socket), reinterpret_cast<const sockaddr*>(&native_address), sizeof native_address));
}

// A connect that fails is signalled in the exception set; one that
// succeeds makes the socket writable.
ConnectWait wait_for_connect(SocketHandle socket, std::uint32_t timeout_ms, int* error_number) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(native(socket), &writable);
    FD_SET(native(socket), &failed);
    timeval limit{};
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500,000 us. A limit
    // of 0 only polls.
    limit.tv_sec = static_cast<long>(timeout_ms / 1000);
    limit.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
    // Windows ignores the first argument, since its sets hold a list of handles rather than bits
    // indexed by number.
    int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready == 0) {
        return ConnectWait::timed_out;
    }
    // A writable socket alone does not prove success, so the socket's own error is read before
    // deciding.
    int failure = ready == SOCKET_ERROR ? WSAGetLastError() : pending_error(socket);
    if (failure == 0 && FD_ISSET(native(socket), &failed)) {
        failure = WSAENOTCONN;  // reported as failed without an error of its own
    }
    if (failure == 0) {
        return ConnectWait::connected;
    }
    if (error_number != nullptr) {
        *error_number = failure;
    }
    return ConnectWait::failed;
}

// Checks a started connect without waiting: 0 when connected, otherwise an error number.
int connect_outcome(SocketHandle socket) {
    if (const int error_number = pending_error(socket); error_number != 0) {
        return error_number;
    }
    sockaddr_in peer{};
    int length = sizeof peer;
    if (::getpeername(native(socket), reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR) {
        const int error_number = WSAGetLastError();
        // No stored error and no peer yet means the connect is still going on. The number is
        // changed to the one is_connect_in_progress recognises.
        return error_number == WSAENOTCONN ? WSAEWOULDBLOCK : error_number;
    }
    return 0;
}

std::ptrdiff_t send_bytes(SocketHandle socket, const char* data, std::size_t size) {
    int sent = ::send(native(socket), data, clamp_size(size), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// Sends several ranges in one call, at most 128 of them because the array is on the stack. With
// 200 ranges the last 72 are not offered, so the caller must continue from the returned byte
// count.
std::ptrdiff_t send_ranges(SocketHandle socket, const ByteRange* ranges, std::size_t count) {
    constexpr std::size_t most = 128;
    WSABUF pieces[most];
    const std::size_t used = count < most ? count : most;
    for (std::size_t i = 0; i < used; ++i) {
        pieces[i].buf = const_cast<char*>(ranges[i].data);
        pieces[i].len = static_cast<ULONG>(clamp_size(ranges[i].size));
    }
    DWORD sent = 0;
    if (::WSASend(native(socket), pieces, static_cast<DWORD>(used), &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(sent);
}

// Returns 0 once the peer has closed in an orderly way. With `peek` the bytes stay queued and the
// next call reads them again.
std::ptrdiff_t receive_bytes(SocketHandle socket, char* buffer, std::size_t size, bool peek) {
    int got = ::recv(native(socket), buffer, clamp_size(size), peek ? MSG_PEEK : 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// The system reports a peer's orderly close as a hang-up.
bool peer_finished_sending(SocketHandle socket) {
    WSAPOLLFD entry{};
    entry.fd = native(socket);
    entry.events = POLLRDNORM;
    // A zero timeout makes this a poll that never waits. Hang-up and error are reported without
    // being requested in `events`.
    return ::WSAPoll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

// Windows Sockets cannot set a receive low-water mark.
void set_receive_low_mark(SocketHandle, int) {}

} // namespace ravo::platform
