#pragma once

// The connections of one epoll loop of the loopback floor, as both epoll
// designs keep them: non-blocking sockets in one epoll set, what each still
// owes, whether it waits for EPOLLOUT, its reads and its close.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor/loopback_floor_side.hpp"

namespace ravo::bench {

class EpollConnections {
public:
    // `end_ns`: a connection that fails before it is counted as lost; the
    // peers close when they are done, which is no loss.
    EpollConnections(std::vector<int> fds, std::int64_t end_ns)
        : fds(std::move(fds)), pending(this->fds.size(), 0), blocked(this->fds.size(), false),
          end_ns_(end_ns), input_(65536) {}
    ~EpollConnections() { close_set(); }
    EpollConnections(const EpollConnections&) = delete;
    EpollConnections& operator=(const EpollConnections&) = delete;

    // Makes the epoll set and every socket non-blocking, watched for input.
    void open() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        for (std::uint32_t i = 0; i < fds.size(); ++i) {
            ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
            watch(i, EPOLL_CTL_ADD, EPOLLIN);
        }
    }
    void close_set() {
        if (epoll_ >= 0) ::close(epoll_);
        epoll_ = -1;
    }
    int set() const { return epoll_; }

    // Reads what connection i has, at most 64 buffers in one turn, adding
    // it to `carried.bytes_read` when `counting`.
    void receive(std::uint32_t i, bool counting) {
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = ::recv(fds[i], input_.data(), input_.size(), 0);
            if (n > 0) {
                if (counting) carried.bytes_read += static_cast<std::uint64_t>(n);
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

    // Watches connection i for EPOLLOUT while `waiting`, not otherwise.
    void set_waiting(std::uint32_t i, bool waiting) {
        if (waiting != blocked[i]) {
            watch(i, EPOLL_CTL_MOD, waiting ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
            blocked[i] = waiting;
        }
    }

    void drop(std::uint32_t i) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds[i], nullptr);
        ::close(fds[i]);
        fds[i] = -1;
        pending[i] = 0;
        blocked[i] = false;
        if (now_ns() < end_ns_) ++carried.lost;
    }

    std::vector<int> fds;
    std::vector<std::uint64_t> pending;  // bytes each connection still owes
    std::vector<bool> blocked;           // waiting for EPOLLOUT
    LoopReport carried;

private:
    void watch(std::uint32_t i, int op, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = i;
        ::epoll_ctl(epoll_, op, fds[i], &event);
    }

    std::int64_t end_ns_;
    std::vector<char> input_;
    int epoll_ = -1;
};

}  // namespace ravo::bench
