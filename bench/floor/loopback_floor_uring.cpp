// The burst design of the loopback floor through io_uring (see
// loopback_floor_uring.hpp).

#include "bench/floor/loopback_floor_uring.hpp"

#if defined(RAVO_HAVE_URING)

#include <fcntl.h>
#include <liburing.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "shared/net/uring/buffer_ring.hpp"
#include "shared/net/uring/uring_probe.hpp"
#include "shared/net/uring/uring_ring.hpp"

namespace ravo::bench {

namespace {

using net::BufferRing;
using net::open_uring;
using net::power_of_two_at_least;
using net::uring_failure;

constexpr std::uint32_t max_submissions = net::uring_max_submissions;
constexpr std::uint32_t max_completions = net::uring_max_completions;
constexpr std::uint32_t max_buffers = net::uring_max_buffers;
constexpr std::uint32_t largest_buffer = 65536;
constexpr std::uint32_t smallest_buffer = 4096;
constexpr int buffer_group = 0;
// A send larger than a period's bytes carries a backlog in one request.
constexpr std::size_t payload_bytes = 65536;

class UringBursts {
public:
    UringBursts(std::vector<int> fds, std::uint32_t bytes, std::uint32_t incoming_bytes,
                const FloorSchedule& schedule)
        : bytes_(bytes), schedule_(schedule), payload_(payload_bytes, 'x') {
        connections_.reserve(fds.size());
        for (const int fd : fds) connections_.push_back(Connection{fd});
        const std::uint64_t n = std::max<std::size_t>(connections_.size(), 1);
        // A period's sends and re-armed receives; twice as many completions
        // (a send's and a receive's per connection), with room for a backlog.
        const std::uint32_t submissions = power_of_two_at_least(2 * n + 8, max_submissions);
        const std::uint32_t completions = power_of_two_at_least(4 * n + 16, max_completions);
        const int result = open_uring(ring_, submissions, completions);
        if (result < 0) throw std::runtime_error(uring_failure("io_uring_queue_init", -result));
        wait_for_ = ring_.cq.ring_entries;
        try {
            buffers_ = std::make_unique<BufferRing>(
                ring_, power_of_two_at_least(n + n / 2 + 16, max_buffers),
                power_of_two_at_least(std::max(incoming_bytes, smallest_buffer), largest_buffer));
        } catch (...) {
            ::io_uring_queue_exit(&ring_);
            throw;
        }
    }

    // The ring's end cancels the receives still armed.
    ~UringBursts() {
        ::io_uring_queue_exit(&ring_);
        buffers_.reset();
    }
    UringBursts(const UringBursts&) = delete;
    UringBursts& operator=(const UringBursts&) = delete;

    LoopReport run() {
        for (std::uint32_t i = 0; i < connections_.size(); ++i) {
            const int fd = connections_[i].fd;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            arm_receive(i);
        }
        for (std::uint64_t k = 0;; ++k) {
            const std::int64_t boundary = burst_boundary(schedule_, k);
            if (boundary > schedule_.stop_ns) break;
            // Submits what the turn before queued (its sends), then sleeps
            // until this boundary: the receives that arrived meanwhile
            // complete when the wait ends.
            counting_ = burst_input_counts(schedule_, boundary);
            enter_until(boundary);
            take_completions();
            if (burst_writes_at(schedule_, boundary)) burst();
        }
        return report_;
    }

private:
    struct Connection {
        int fd = -1;
        std::uint64_t pending = 0;  // bytes owed, in flight included
        bool sending = false;       // a send of it is in flight
        bool open = true;
    };

    enum Kind : std::uint64_t { receive_kind = 0, send_kind = 1 };

    static std::uint64_t tag(std::uint32_t i, Kind kind) {
        return (static_cast<std::uint64_t>(i) << 1) | kind;
    }

    io_uring_sqe* next_sqe() {
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        if (sqe == nullptr) {
            // A full submission ring (a backlog beyond a period's
            // requests): this costs one more io_uring_enter.
            ::io_uring_submit(&ring_);
            sqe = ::io_uring_get_sqe(&ring_);
            if (sqe == nullptr) throw std::runtime_error("io_uring: no submission entry free");
        }
        return sqe;
    }

    void arm_receive(std::uint32_t i) {
        io_uring_sqe* sqe = next_sqe();
        ::io_uring_prep_recv_multishot(sqe, connections_[i].fd, nullptr, 0, 0);
        sqe->flags |= IOSQE_BUFFER_SELECT;
        sqe->buf_group = buffer_group;
        ::io_uring_sqe_set_data64(sqe, tag(i, receive_kind));
    }

    void send(std::uint32_t i) {
        Connection& connection = connections_[i];
        const std::size_t length = std::min<std::uint64_t>(connection.pending, payload_.size());
        io_uring_sqe* sqe = next_sqe();
        ::io_uring_prep_send(sqe, connection.fd, payload_.data(), length, MSG_NOSIGNAL);
        ::io_uring_sqe_set_data64(sqe, tag(i, send_kind));
        connection.sending = true;
    }

    void drop(std::uint32_t i) {
        Connection& connection = connections_[i];
        if (!connection.open) return;
        connection.open = false;
        connection.pending = 0;
        // Ends its receive (which then completes with 0); the descriptor
        // stays open until the ring is gone.
        ::shutdown(connection.fd, SHUT_RDWR);
        // The peers close when they are done, which is no loss.
        if (now_ns() < schedule_.end_ns) ++report_.lost;
    }

    // One io_uring_enter: submits what is queued and waits until `when_ns`.
    // The wait asks for more completions than a period brings, so only the
    // time ends it; with deferred task work nothing wakes the thread before.
    void enter_until(std::int64_t when_ns) {
        for (;;) {
            const std::int64_t left = std::max<std::int64_t>(when_ns - now_ns(), 0);
            __kernel_timespec timeout{};
            timeout.tv_sec = left / 1000000000;
            timeout.tv_nsec = left % 1000000000;
            io_uring_cqe* cqe = nullptr;
            const int result =
                ::io_uring_submit_and_wait_timeout(&ring_, &cqe, wait_for_, &timeout, nullptr);
            if (result < 0 && result != -ETIME && result != -EINTR && result != -EAGAIN &&
                result != -EBUSY) {
                throw std::runtime_error(uring_failure("io_uring_enter", -result));
            }
            // Woken early only when the completion ring filled up.
            if (now_ns() >= when_ns || left == 0) return;
            take_completions();
        }
    }

    void take_completions() {
        unsigned head = 0;
        unsigned seen = 0;
        io_uring_cqe* cqe = nullptr;
        io_uring_for_each_cqe(&ring_, head, cqe) {
            ++seen;
            const std::uint64_t data = io_uring_cqe_get_data64(cqe);
            const auto i = static_cast<std::uint32_t>(data >> 1);
            if ((data & 1) == send_kind) {
                sent(i, cqe->res);
            } else {
                received(i, cqe->res, cqe->flags);
            }
        }
        io_uring_cq_advance(&ring_, seen);
        buffers_->publish();
    }

    void received(std::uint32_t i, int result, unsigned flags) {
        if (flags & IORING_CQE_F_BUFFER) {
            buffers_->give_back(static_cast<std::uint16_t>(flags >> IORING_CQE_BUFFER_SHIFT));
        }
        Connection& connection = connections_[i];
        if (result > 0) {
            if (counting_) report_.bytes_read += static_cast<std::uint64_t>(result);
        } else if (result != -ENOBUFS) {
            // The end of the stream or a failure; out of buffers is neither.
            drop(i);
            return;
        }
        // A receive that ended (out of buffers, or the kernel stopped it)
        // is armed again; it is submitted with the next enter, after the
        // buffers taken back here are published.
        if (!(flags & IORING_CQE_F_MORE) && connection.open) arm_receive(i);
    }

    void sent(std::uint32_t i, int result) {
        Connection& connection = connections_[i];
        connection.sending = false;
        if (!connection.open) return;
        if (result < 0) {
            drop(i);
            return;
        }
        connection.pending -= std::min<std::uint64_t>(static_cast<std::uint64_t>(result),
                                                      connection.pending);
        // What a short send left goes out with the next enter.
        if (connection.pending > 0) send(i);
    }

    // The period's writes: one send per connection, unless one of it is
    // still in flight (its completion sends the rest).
    void burst() {
        for (std::uint32_t i = 0; i < connections_.size(); ++i) {
            Connection& connection = connections_[i];
            if (!connection.open) continue;
            connection.pending += bytes_;
            if (!connection.sending) send(i);
        }
    }

    std::vector<Connection> connections_;
    std::uint32_t bytes_;
    FloorSchedule schedule_;
    std::vector<char> payload_;
    io_uring ring_{};
    unsigned wait_for_ = 1;
    std::unique_ptr<BufferRing> buffers_;
    bool counting_ = false;
    LoopReport report_;
};

}  // namespace

LoopReport run_uring_bursts(std::vector<int> fds, std::uint32_t bytes,
                            std::uint32_t incoming_bytes, const FloorSchedule& schedule) {
    UringBursts loop(std::move(fds), bytes, incoming_bytes, schedule);
    return loop.run();
}

}  // namespace ravo::bench

#else  // without liburing: the burst design runs through epoll

#include <stdexcept>

namespace ravo::bench {

LoopReport run_uring_bursts(std::vector<int>, std::uint32_t, std::uint32_t,
                            const FloorSchedule&) {
    throw std::logic_error("io_uring is not built in");
}

}  // namespace ravo::bench

#endif
