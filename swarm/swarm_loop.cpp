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

namespace {

// Sessions each slot may run: the simple form and the arrivals start every
// session in a slot of its own or one freed; staged, as --iterations says.
std::uint64_t iterations_of(const SwarmOptions& options, const ProfileShare& share) {
    switch (share.whole().kind()) {
    case LoadProfile::Kind::ramp:
        return 1;
    case LoadProfile::Kind::staged:
        return options.iterations;
    case LoadProfile::Kind::arrivals:
        return 0;
    }
    return 1;
}

} // namespace

SwarmLoop::SwarmLoop(const SwarmOptions& options, const SwarmTarget& target, ProfileShare share,
                     std::uint64_t test_start_ms)
    : options_(options),
      target_(target),
      share_(share),
      test_start_ms_(test_start_ms),
      slots_(share_.slots(), iterations_of(options, share_)),
      sessions_(slots_.size()),
      watched_(slots_.size(), 0),
      timers_(slots_.size()) {
    batch_.reserve(slots_.size());
    batch_readable_.reserve(slots_.size());
    stats_.sessions = staged() ? 0 : share_.arrivals();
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

bool SwarmLoop::staged() const noexcept {
    return share_.whole().kind() == LoadProfile::Kind::staged;
}

void SwarmLoop::start_due(std::uint64_t now) {
    const std::uint64_t t = now - test_start_ms_;
    if (staged()) {
        follow_stages(now);
        return;
    }
    while (next_start_ < share_.arrivals() && share_.arrival_ms(next_start_) <= t) {
        const std::uint64_t index = share_.session_index(next_start_++);
        const std::size_t slot = slots_.take();
        if (slot == SlotPool::none) {
            ++stats_.dropped_arrivals;
            continue;
        }
        start_in(slot, index, now);
    }
}

// The running sessions follow the target: the newest end first when it
// falls, and free slots take new sessions while it is above them.
void SwarmLoop::follow_stages(std::uint64_t now) {
    const std::uint64_t wanted = share_.target_at(now - test_start_ms_);
    while (slots_.running() > wanted) {
        const std::size_t slot = slots_.retire_newest();
        sessions_[slot]->retire();
        turn(slot, now, false, false);
    }
    // A slot whose session fails at once is taken again at the next pass.
    for (std::size_t budget = slots_.free(); budget > 0 && slots_.running() < wanted; --budget) {
        const std::size_t slot = slots_.take();
        if (slot == SlotPool::none) {
            return;
        }
        start_in(slot, share_.session_index(next_start_++), now);
    }
}

void SwarmLoop::start_in(std::size_t slot, std::uint64_t index, std::uint64_t now) {
    sessions_[slot] = std::make_unique<SwarmSession>(options_, target_, index,
                                                     share_.slot_number(slot), stats_);
    ++running_;
    SwarmSession& session = *sessions_[slot];
    session.start(now, now_us_);
    count_phase(session.phase(), +1);
    if (session.done()) {
        sessions_[slot].reset();
        --running_;
        slots_.release(slot);
    } else {
        watch(slot);
        timers_.schedule(slot, session.next_deadline_ms());
    }
}

bool SwarmLoop::profile_over(std::uint64_t now) const {
    if (staged()) {
        return now - test_start_ms_ >= share_.whole().end_ms();
    }
    return next_start_ == share_.arrivals();
}

std::uint64_t SwarmLoop::next_start_ms(std::uint64_t now) const {
    if (!staged()) {
        return next_start_ < share_.arrivals() ? test_start_ms_ + share_.arrival_ms(next_start_)
                                               : TimerQueue::none;
    }
    const std::uint64_t t = now - test_start_ms_;
    const std::uint64_t change = share_.next_change_ms(t);
    std::uint64_t next = change == LoadProfile::never ? TimerQueue::none : test_start_ms_ + change;
    if (slots_.running() < share_.target_at(t) && slots_.free() > 0) {
        next = std::min(next, now + 1);
    }
    return next;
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
        slots_.release(slot);
        return;
    }
    watch(slot);
    timers_.schedule(slot, session->next_deadline_ms());
}

void SwarmLoop::prefetch(std::size_t slot, int step) const noexcept {
    if (const SwarmSession* session = sessions_[slot].get()) {
        session->prefetch(step);
    }
}

void SwarmLoop::turn_all(const std::vector<std::size_t>& slots, const std::vector<bool>& readable,
                         std::uint64_t now) {
    // The j-th session of the pass takes prefetch step k at position
    // j + k * spacing and is turned at j + ahead: each step has a few turns
    // to arrive before the next reads it. The first sessions of the pass
    // take their steps before any turn, the same step of several at once.
    constexpr std::size_t spacing = 2;
    constexpr std::size_t ahead = spacing * SwarmSession::prefetch_steps;
    const std::size_t count = slots.size();
    for (std::size_t i = 0; i < count + ahead; ++i) {
        for (int step = 0; step < SwarmSession::prefetch_steps; ++step) {
            const std::size_t lead = spacing * static_cast<std::size_t>(step);
            if (i >= lead && i - lead < count) prefetch(slots[i - lead], step);
        }
        if (i >= ahead) turn(slots[i - ahead], now, false, readable[i - ahead]);
    }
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
        batch_.clear();
        std::size_t slot = 0;
        while (timers_.pop_due(now, slot)) {
            batch_.push_back(slot);
        }
        batch_readable_.assign(batch_.size(), false);
        turn_all(batch_, batch_readable_, now);
        if (now - last_publish_ms_ >= publish_interval_ms) {
            publish();
            last_publish_ms_ = now;
        }
        if (running_ == 0 && (stopping_ || profile_over(now))) {
            break;
        }

        std::uint64_t wake = std::min(timers_.next(), now + max_wait_ms);
        if (!stopping_) {
            wake = std::min(wake, next_start_ms(now));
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
        batch_.clear();
        batch_readable_.clear();
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = ready[static_cast<std::size_t>(i)];
            // Writability alone reads nothing; an error or a hang-up is read.
            batch_.push_back(static_cast<std::size_t>(event.data.u64));
            batch_readable_.push_back((event.events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0);
        }
        turn_all(batch_, batch_readable_, now);
    }
    stats_.sessions = staged() ? stats_.started : share_.arrivals();
    publish();
}

} // namespace ravo::swarm
