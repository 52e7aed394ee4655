// The burst design of the loopback floor through epoll (see
// loopback_floor_epoll.hpp).

#include "bench/floor/loopback_floor_epoll.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace ravo::bench {

namespace {

constexpr std::size_t buffer_bytes = 65536;
// A connection whose input filled the buffer is read again, at most this
// many times in one turn.
constexpr int max_reads = 64;

class EpollBursts {
public:
    EpollBursts(std::vector<int> fds, std::uint32_t bytes, const FloorSchedule& schedule)
        : fds_(std::move(fds)), pending_(fds_.size(), 0), blocked_(fds_.size(), false),
          bytes_(bytes), schedule_(schedule),
          payload_(std::max<std::size_t>(bytes, buffer_bytes), 'x'), input_(buffer_bytes),
          events_(std::max<std::size_t>(fds_.size(), 1)) {}

    ~EpollBursts() {
        if (epoll_ >= 0) ::close(epoll_);
    }
    EpollBursts(const EpollBursts&) = delete;
    EpollBursts& operator=(const EpollBursts&) = delete;

    LoopReport run() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        for (std::uint32_t i = 0; i < fds_.size(); ++i) {
            ::fcntl(fds_[i], F_SETFL, ::fcntl(fds_[i], F_GETFL) | O_NONBLOCK);
            watch(i, EPOLL_CTL_ADD, EPOLLIN);
        }
        for (std::uint64_t k = 0;; ++k) {
            const std::int64_t boundary = burst_boundary(schedule_, k);
            if (boundary > schedule_.stop_ns) break;
            sleep_until(boundary);
            counting_ = burst_input_counts(schedule_, boundary);
            take_input();
            if (burst_writes_at(schedule_, boundary)) burst();
        }
        return report_;
    }

private:
    static void sleep_until(std::int64_t when_ns) {
        const timespec when{static_cast<time_t>(when_ns / 1000000000),
                            static_cast<long>(when_ns % 1000000000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
    }

    void watch(std::uint32_t i, int op, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = i;
        ::epoll_ctl(epoll_, op, fds_[i], &event);
    }

    void drop(std::uint32_t i) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[i], nullptr);
        ::close(fds_[i]);
        fds_[i] = -1;
        pending_[i] = 0;
        blocked_[i] = false;
        // The peers close when they are done, which is no loss.
        if (now_ns() < schedule_.end_ns) ++report_.lost;
    }

    // One look at every connection's readiness, without waiting.
    void take_input() {
        const int ready =
            ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), 0);
        for (int e = 0; e < ready; ++e) {
            const std::uint32_t i = events_[static_cast<std::size_t>(e)].data.u32;
            const std::uint32_t what = events_[static_cast<std::size_t>(e)].events;
            if (fds_[i] < 0) continue;
            if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive(i);
            if (fds_[i] >= 0 && (what & EPOLLOUT)) flush(i);
        }
    }

    void receive(std::uint32_t i) {
        for (int reads = 0; reads < max_reads; ++reads) {
            const ssize_t n = ::recv(fds_[i], input_.data(), input_.size(), 0);
            if (n > 0) {
                if (counting_) report_.bytes_read += static_cast<std::uint64_t>(n);
                if (static_cast<std::size_t>(n) < input_.size()) return;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                drop(i);
                return;
            }
        }
    }

    // The period's writes, one send per connection; what does not fit
    // waits for EPOLLOUT, seen at the next boundary.
    void burst() {
        for (std::uint32_t i = 0; i < fds_.size(); ++i) {
            if (fds_[i] < 0) continue;
            pending_[i] += bytes_;
            if (!blocked_[i]) flush(i);
        }
    }

    // One send of what connection i owes; asks for EPOLLOUT while some is
    // left.
    void flush(std::uint32_t i) {
        const bool waiting = blocked_[i];
        const std::size_t chunk = std::min<std::uint64_t>(pending_[i], payload_.size());
        ssize_t n = -1;
        do {
            n = ::send(fds_[i], payload_.data(), chunk, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            pending_[i] -= static_cast<std::uint64_t>(n);
        } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            drop(i);
            return;
        }
        const bool wait_now = pending_[i] > 0;
        if (wait_now != waiting) {
            watch(i, EPOLL_CTL_MOD, wait_now ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
            blocked_[i] = wait_now;
        }
    }

    std::vector<int> fds_;
    std::vector<std::uint64_t> pending_;
    std::vector<bool> blocked_;
    std::uint32_t bytes_;
    FloorSchedule schedule_;
    std::vector<char> payload_;
    std::vector<char> input_;
    std::vector<epoll_event> events_;
    int epoll_ = -1;
    bool counting_ = false;
    LoopReport report_;
};

}  // namespace

LoopReport run_epoll_bursts(std::vector<int> fds, std::uint32_t bytes,
                            const FloorSchedule& schedule) {
    EpollBursts loop(std::move(fds), bytes, schedule);
    return loop.run();
}

}  // namespace ravo::bench
