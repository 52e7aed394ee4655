/*
 * Wraps the system's TCP calls: most hand back 0 or errno, while sends and receives keep the
 * system's byte count or -1. A listener goes through open_tcp_socket, set_reuse_address,
 * bind_socket and listen_socket before accept_socket. A non-blocking client calls
 * set_non_blocking, then connect_start, then wait_for_connect or connect_outcome, which learn the
 * result from the socket's pending error.
 */
#include "shared/platform/sockets.hpp"

#include "shared/platform/socket_address.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ravo::platform {
namespace {

// 0 on success, else errno.
int outcome(int result) {
    return result < 0 ? errno : 0;
}

// Pending connect outcome read back from the socket; an error number or 0.
int pending_error(SocketHandle socket) {
    int error_number = 0;
    socklen_t length = sizeof error_number;
    // Reading SO_ERROR also clears it, so the caller must keep the number: a second read would
    // give 0 for the same failure.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error_number, &length) < 0) {
        return errno;
    }
    return error_number;
}

} // namespace

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

int last_socket_error() {
    return errno;
}

bool is_would_block(int error_number) {
    return error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR;
}

bool is_connection_gone(int error_number) {
    return error_number == ECONNABORTED || error_number == ECONNRESET;
}

// A broken pipe is how the system reports a write after the peer's reset.
bool is_gone_while_sending(int error_number) {
    return is_connection_gone(error_number) || error_number == EPIPE;
}

bool is_connect_in_progress(int error_number) {
    // A connect interrupted by a signal is not cancelled; it goes on in the background like one in
    // progress.
    return error_number == EINPROGRESS || error_number == EINTR;
}

bool is_transient_accept_error(int error_number) {
    switch (error_number) {
    // On Linux both names have the same value, and a repeated case label would not compile, hence
    // the guard.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    // Linux hands network errors already pending on the new connection to accept. They say nothing
    // against the listener, unlike EMFILE, for example, which yields false.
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

int open_tcp_socket(SocketHandle& socket) {
    // Setting close-on-exec in the same call leaves no moment in which another thread could start
    // a program that inherits the socket.
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return socket < 0 ? errno : 0;
}

void close_socket(SocketHandle socket) noexcept {
    ::close(socket);
}

int set_non_blocking(SocketHandle socket) {
    // The present flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    return 0;
}

int set_no_delay(SocketHandle socket) {
    int one = 1;
    return outcome(::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
}

int set_reuse_address(SocketHandle socket) {
    const int reuse = 1;
    return outcome(::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse));
}

int bind_socket(SocketHandle socket, const Ipv4Address& address) {
    sockaddr_in native = to_sockaddr(address);
    return outcome(::bind(socket, reinterpret_cast<const sockaddr*>(&native), sizeof native));
}

int listen_socket(SocketHandle socket, int backlog) {
    return outcome(::listen(socket, backlog));
}

int local_port(SocketHandle socket, int& port) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
        return errno;
    }
    // After a bind to port 0 this is the port the system chose.
    port = ntohs(bound.sin_port);
    return 0;
}

int accept_socket(SocketHandle listener, SocketHandle& accepted) {
    // On Linux the accepted socket does not take over the listener's O_NONBLOCK; the caller sets
    // it anew.
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted < 0 ? errno : 0;
}

int connect_blocking(SocketHandle socket, const Ipv4Address& address) {
    sockaddr_in native = to_sockaddr(address);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0) {
        return 0;
    }
    int error_number = errno;
    // With EISCONN the connect is already made: the poll below returns at once and the pending
    // error is 0.
    if (error_number != EINTR && error_number != EALREADY && error_number != EISCONN) {
        return error_number;
    }
    // A signal interrupted the wait (the restarted call reports the connect
    // as already under way or made); the connect goes on: wait for its end.
    pollfd entry{socket, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return pending_error(socket);
}

int connect_start(SocketHandle socket, const Ipv4Address& address) {
    sockaddr_in native = to_sockaddr(address);
    // On a non-blocking socket the usual result is EINPROGRESS, which is not a failure.
    return outcome(::connect(socket, reinterpret_cast<const sockaddr*>(&native), sizeof native));
}

int connect_outcome(SocketHandle socket) {
    // Asked before the peer, because a failed connect has no peer either and would pass for one
    // still going on.
    if (const int error_number = pending_error(socket); error_number != 0) {
        return error_number;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) < 0) {
        // No pending error and no peer yet: the connect is still under way.
        return errno == ENOTCONN ? EINPROGRESS : errno;
    }
    return 0;
}

ConnectWait wait_for_connect(SocketHandle socket, std::uint32_t timeout_ms, int* error_number) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that signals interrupting the poll do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd entry{socket, POLLOUT, 0};
    int failure = 0;
    for (;;) {
        // Rounded up, so that 0.3 ms left polls for 1 ms and does not end the wait early. With
        // nothing left, poll is not called and the result is timed_out.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            return ConnectWait::timed_out;
        }
        if (ready > 0) {
            break;
        }
        if (errno != EINTR) {
            failure = errno;
            break;
        }
    }
    if (failure == 0) {
        // A refused connect makes the socket writable too, so readiness alone does not prove
        // success.
        failure = pending_error(socket);
        if (failure == 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            failure = ENOTCONN;  // reported as failed without an error of its own
        }
    }
    if (failure == 0) {
        return ConnectWait::connected;
    }
    if (error_number != nullptr) {
        *error_number = failure;
    }
    return ConnectWait::failed;
}

std::ptrdiff_t send_bytes(SocketHandle socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a broken pipe into EPIPE. Whether the call waits depends on the socket's
    // own mode, so set_non_blocking must come first.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

std::ptrdiff_t send_ranges(SocketHandle socket, const ByteRange* ranges, std::size_t count) {
    constexpr std::size_t most = 128;
    iovec pieces[most];
    // One call takes at most 128 ranges: 300 need three calls or more. The caller goes on from the
    // returned byte count, which may also end inside a range.
    const std::size_t used = count < most ? count : most;
    for (std::size_t i = 0; i < used; ++i) {
        // iovec serves reads as well and so has no const pointer; sendmsg does not change the
        // bytes.
        pieces[i].iov_base = const_cast<char*>(ranges[i].data);
        pieces[i].iov_len = ranges[i].size;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = used;
    return ::sendmsg(socket, &message, MSG_NOSIGNAL);
}

std::ptrdiff_t receive_bytes(SocketHandle socket, char* buffer, std::size_t size, bool peek) {
    // 0 for a non-zero `size` means that the peer has finished sending.
    return ::recv(socket, buffer, size, peek ? MSG_PEEK : 0);
}

bool peer_finished_sending(SocketHandle socket) {
    pollfd entry{socket, POLLRDHUP, 0};
    // The timeout of 0 only looks. POLLHUP and POLLERR are reported unasked, while POLLRDHUP must
    // be requested. Received bytes may still wait to be read, and a failed poll counts as not
    // finished.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void set_receive_low_mark(SocketHandle socket, int bytes) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

} // namespace ravo::platform
