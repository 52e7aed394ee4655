/*
 * Tries the real sequence on a throwaway ring instead of asking for a kernel version: open,
 * register eight buffers, then receive one byte over a socket pair. The first step that fails
 * supplies the returned text, and an empty string means that all of them passed.
 */
#include "shared/net/uring/uring_probe.hpp"

#include <liburing.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "shared/net/uring/buffer_ring.hpp"
#include "shared/net/uring/uring_ring.hpp"

namespace ravo::net {

namespace {

std::string try_multishot(io_uring& ring, const BufferRing& buffers) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return uring_failure("socketpair", errno);
    }
    std::string why;
    io_uring_sqe* sqe = ::io_uring_get_sqe(&ring);
    ::io_uring_prep_recv_multishot(sqe, pair[0], nullptr, 0, 0);
    // The receive names no memory of its own; the kernel picks a buffer from the group.
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = static_cast<std::uint16_t>(buffers.group());
    const char byte = 'x';
    io_uring_cqe* cqe = nullptr;
    __kernel_timespec timeout{};
    // Bounds the wait, so a receive that never completes gives a reason instead of a hang.
    timeout.tv_sec = 2;
    if (::io_uring_submit(&ring) != 1) {
        why = "cannot submit a multishot receive";
    } else if (::send(pair[1], &byte, 1, MSG_NOSIGNAL) != 1) {
        why = uring_failure("send", errno);
    } else if (const int result = ::io_uring_wait_cqe_timeout(&ring, &cqe, &timeout); result < 0) {
        why = uring_failure("multishot receive", -result);
    } else if (cqe->res != 1 || !(cqe->flags & IORING_CQE_F_MORE)) {
        why = cqe->res < 0 ? uring_failure("multishot receive", -cqe->res)
                           : std::string("multishot receive: it did not stay armed");
    }
    // Still null when a step before the wait failed: no completion to consume.
    if (cqe != nullptr) ::io_uring_cqe_seen(&ring, cqe);
    ::close(pair[0]);
    ::close(pair[1]);
    return why;
}

}  // namespace

std::string uring_refusal() {
    io_uring ring{};
    const int result = open_uring(ring, 8, 16);
    if (result < 0) return uring_failure("io_uring_queue_init", -result);
    std::string why;
    // Declared outside the try, so that the buffers stay mapped until the ring is closed even if
    // the trial throws.
    std::unique_ptr<BufferRing> buffers;
    try {
        buffers = std::make_unique<BufferRing>(ring, 8, 4096);
        why = try_multishot(ring, *buffers);
    } catch (const std::exception& refused) {
        why = refused.what();
    }
    // The ring's end cancels the receive before its buffers go.
    ::io_uring_queue_exit(&ring);
    return why;
}

}  // namespace ravo::net
