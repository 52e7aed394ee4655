#include "swarm/swarm_loop.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "shared/net/socket.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/signals.hpp"

namespace ravo::swarm {

namespace {

// The loop looks at the stop flag and publishes its counters at least this
// often, even when nothing is due.
constexpr std::uint64_t max_wait_ms = 100;
constexpr std::uint64_t publish_interval_ms = 100;
constexpr std::size_t events_per_wait = 256;

} // namespace

SwarmLoop::SwarmLoop(const SwarmOptions& options, const SwarmTarget& target,
                     std::vector<std::uint32_t> indices, std::uint64_t test_start_ms)
    : options_(options),
      target_(target),
      indices_(std::move(indices)),
      test_start_ms_(test_start_ms),
      sessions_(indices_.size()),
      watched_(indices_.size(), 0),
      timers_(indices_.size()) {
    stats_.sessions = indices_.size();
    published_ = stats_;
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        net::throw_socket_error(errno);
    }
}

SwarmLoop::~SwarmLoop() {
    sessions_.clear();
    ::close(epoll_fd_);
}

LoadStats SwarmLoop::snapshot() const {
    const std::lock_guard<std::mutex> lock(published_mutex_);
    return published_;
}

void SwarmLoop::publish() {
    const std::lock_guard<std::mutex> lock(published_mutex_);
    published_ = stats_;
}

void SwarmLoop::count_phase(SessionPhase phase, int change) {
    std::uint64_t* gauge = nullptr;
    switch (phase) {
    case SessionPhase::connecting:
    case SessionPhase::joining:
        gauge = &stats_.connecting;
        break;
    case SessionPhase::active:
        gauge = &stats_.active;
        break;
    case SessionPhase::leaving:
        gauge = &stats_.leaving;
        break;
    case SessionPhase::ended:
        if (change > 0) ++stats_.ended;
        return;
    case SessionPhase::failed:
        if (change > 0) ++stats_.failed;
        return;
    case SessionPhase::idle:
        return;
    }
    *gauge += static_cast<std::uint64_t>(static_cast<std::int64_t>(change));
}

void SwarmLoop::start_due(std::uint64_t now) {
    while (next_start_ < indices_.size()) {
        const std::uint64_t due = test_start_ms_ + std::uint64_t{indices_[next_start_]} * 1000 /
                                                       options_.ramp_per_second;
        if (due > now) {
            return;
        }
        const std::size_t slot = next_start_++;
        sessions_[slot] = std::make_unique<SwarmSession>(options_, target_, indices_[slot], stats_);
        ++running_;
        SwarmSession& session = *sessions_[slot];
        session.start(now, now_us_);
        count_phase(session.phase(), +1);
        if (session.done()) {
            sessions_[slot].reset();
            --running_;
        } else {
            watch(slot);
            timers_.schedule(slot, session.next_deadline_ms());
        }
    }
}

void SwarmLoop::turn(std::size_t slot, std::uint64_t now, bool stop, bool readable) {
    SwarmSession* session = sessions_[slot].get();
    if (session == nullptr) {
        return;
    }
    const SessionPhase before = session->phase();
    session->turn(now, stop, readable, now_us_);
    const SessionPhase after = session->phase();
    if (after != before) {
        count_phase(before, -1);
        count_phase(after, +1);
    }
    if (session->done()) {
        // Its socket is closed, which took it out of the epoll set.
        watched_[slot] = 0;
        timers_.schedule(slot, TimerQueue::none);
        sessions_[slot].reset();
        --running_;
        return;
    }
    watch(slot);
    timers_.schedule(slot, session->next_deadline_ms());
}

void SwarmLoop::watch(std::size_t slot) {
    const SwarmSession& session = *sessions_[slot];
    const int fd = session.fd();
    if (fd < 0) {
        return;
    }
    const std::uint32_t wanted =
        session.phase() == SessionPhase::connecting
            ? std::uint32_t{EPOLLOUT}
            : std::uint32_t{EPOLLIN} | (session.wants_write() ? std::uint32_t{EPOLLOUT} : 0U);
    if (wanted == watched_[slot]) {
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = slot;
    const int operation = watched_[slot] == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_fd_, operation, fd, &event) < 0) {
        net::throw_socket_error(errno);
    }
    watched_[slot] = wanted;
}

void SwarmLoop::run() {
    std::array<epoll_event, events_per_wait> ready{};
    for (;;) {
        // One reading of the clock: now in ms as everywhere, and the same
        // instant in us for the sessions' latencies.
        now_us_ = now_us();
        std::uint64_t now = now_us_ / 1000;
        if (!stopping_ && stop_requested.load()) {
            // Every running session leaves now, all Leaves at once.
            stopping_ = true;
            for (std::size_t slot = 0; slot < sessions_.size(); ++slot) {
                turn(slot, now, true, true);
            }
        }
        if (!stopping_) {
            start_due(now);
        }
        std::size_t slot = 0;
        while (timers_.pop_due(now, slot)) {
            turn(slot, now, false, false);
        }
        if (now - last_publish_ms_ >= publish_interval_ms) {
            publish();
            last_publish_ms_ = now;
        }
        if (running_ == 0 && (stopping_ || next_start_ == indices_.size())) {
            break;
        }

        std::uint64_t wake = std::min(timers_.next(), now + max_wait_ms);
        if (!stopping_ && next_start_ < indices_.size()) {
            wake = std::min(wake, test_start_ms_ + std::uint64_t{indices_[next_start_]} * 1000 /
                                                       options_.ramp_per_second);
        }
        const int timeout = wake > now ? static_cast<int>(wake - now) : 0;
        const int count = ::epoll_wait(epoll_fd_, ready.data(), static_cast<int>(ready.size()),
                                       timeout);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            net::throw_socket_error(errno);
        }
        now_us_ = now_us();
        now = now_us_ / 1000;
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = ready[static_cast<std::size_t>(i)];
            // Writability alone reads nothing; an error or a hang-up is read.
            const bool readable = (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
            turn(static_cast<std::size_t>(event.data.u64), now, false, readable);
        }
    }
    stats_.sessions = indices_.size();
    publish();
}

} // namespace ravo::swarm
