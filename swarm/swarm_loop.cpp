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

#include "shared/net/uring/uring_probe.hpp"
#if defined(RAVO_HAVE_URING)
#include "shared/net/uring/ring_connections.hpp"
#else
namespace ravo::net {
// Without liburing no loop opens a ring; the type only completes the
// loop's (always empty) pointer.
class RingConnections {};
} // namespace ravo::net
#endif

namespace ravo::swarm {

namespace {

// The loop looks at the stop flag and publishes its counters at least this
// often, even when nothing is due.
constexpr std::uint64_t max_wait_ms = 100;
constexpr std::uint64_t publish_interval_ms = 100;
constexpr std::size_t events_per_wait = 256;
// The joining set's key in the loop's own epoll set.
constexpr std::uint64_t joining_key = static_cast<std::uint64_t>(-1);
// Within a pass, the joining set is looked at every few turns, and served
// when this long has gone by since it last was: a join's round trip waits
// for at most about this long on this side, whatever the pass's length.
constexpr std::uint64_t joining_interval_us = 250;
constexpr std::size_t turns_between_looks = 8;

} // namespace

bool sessions_through_uring(IoChoice choice) {
    if (choice == IoChoice::epoll) {
        return false;
    }
    const std::string why = net::uring_refusal();
    if (why.empty()) {
        return true;
    }
    if (choice == IoChoice::uring) {
        throw std::runtime_error("io_uring refused: " + why);
    }
    return false;
}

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
                     std::uint64_t test_start_ms, bool through_uring)
    : options_(options),
      target_(target),
      share_(share),
      test_start_ms_(test_start_ms),
      slots_(share_.slots(), iterations_of(options, share_),
             test_start_ms ^ (share_.slot_number(0) << 32)),
      sessions_(slots_.size()),
      watched_(slots_.size(), 0),
      in_joining_(slots_.size(), false),
      timers_(slots_.size()),
      through_uring_(through_uring) {
    batch_.reserve(slots_.size());
    batch_readable_.reserve(slots_.size());
    joining_batch_.reserve(events_per_wait);
    joining_readable_.reserve(events_per_wait);
    stats_.sessions = staged() ? 0 : share_.arrivals();
    published_ = stats_;
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
        net::throw_socket_error(errno);
    }
    joining_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (joining_fd_ < 0) {
        const int error = errno;
        ::close(epoll_fd_);
        net::throw_socket_error(error);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = joining_key;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, joining_fd_, &event) < 0) {
        const int error = errno;
        ::close(joining_fd_);
        ::close(epoll_fd_);
        net::throw_socket_error(error);
    }
}

SwarmLoop::~SwarmLoop() {
    sessions_.clear();
    ::close(joining_fd_);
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
    slots_.wake(now);
    while (slots_.running() > wanted) {
        const std::size_t slot = slots_.retire_newest();
        sessions_[slot]->retire();
        turn(slot, now, false, false);
    }
    // A slot whose session failed before joining rests first (see end_in)
    // and stands for one of the sessions wanted meanwhile: against a server
    // that is down, the restarts back off and follow the target.
    for (std::size_t budget = slots_.free();
         budget > 0 && slots_.running() + slots_.resting() < wanted; --budget) {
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
        end_in(slot, now);
    } else {
        watch(slot);
        timers_.schedule(slot, session.next_deadline_ms());
    }
}

void SwarmLoop::end_in(std::size_t slot, std::uint64_t now) {
    // Only the stages start a slot's sessions again; the ramp and the
    // arrivals start each of theirs once, at its own time.
    const bool rest = staged() && sessions_[slot]->phase() == SessionPhase::failed &&
                      !sessions_[slot]->has_joined();
    sessions_[slot].reset();
    --running_;
    if (rest) {
        slots_.release_failed(slot, now);
    } else {
        slots_.release(slot);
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
    const std::uint64_t wanted = share_.target_at(t);
    if (slots_.running() < wanted) {
        if (slots_.free() > 0 && slots_.running() + slots_.resting() < wanted) {
            next = std::min(next, now + 1);
        }
        if (slots_.resting() > 0) {
            next = std::min(next, slots_.next_wake());
        }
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
        end_in(slot, now);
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

void SwarmLoop::turn_all(const std::vector<std::size_t>& slots, const std::vector<bool>& readable) {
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
        if (i < ahead) continue;
        // The clock may have moved on at a serving of the joining set.
        turn(slots[i - ahead], now_us_ / 1000, false, readable[i - ahead]);
        if ((i - ahead) % turns_between_looks == turns_between_looks - 1) serve_joining(false);
    }
}

void SwarmLoop::watch(std::size_t slot) {
    SwarmSession& session = *sessions_[slot];
    const int fd = session.fd();
    if (fd < 0) {
        return;
    }
#if defined(RAVO_HAVE_URING)
    if (ring_) {
        if (ring_->attached(slot)) {
            ring_->want_send(slot);  // what the turn queued goes with the next wait
            return;
        }
        if (net::TcpConnection* connection = session.connection_for_ring()) {
            // Joined: from the epoll sets to the ring.
            if (watched_[slot] != 0) {
                if (::epoll_ctl(in_joining_[slot] ? joining_fd_ : epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) < 0) {
                    net::throw_socket_error(errno);
                }
                watched_[slot] = 0;
                in_joining_[slot] = false;
            }
            if (ring_->attach(slot, *connection)) {
                return;
            }
        }
    }
#endif
    const SessionPhase phase = session.phase();
    const bool joining = phase == SessionPhase::connecting || phase == SessionPhase::joining;
    const std::uint32_t wanted =
        phase == SessionPhase::connecting
            ? std::uint32_t{EPOLLOUT}
            : std::uint32_t{EPOLLIN} | (session.wants_write() ? std::uint32_t{EPOLLOUT} : 0U);
    if (wanted == watched_[slot] && joining == in_joining_[slot]) {
        return;
    }
    if (watched_[slot] != 0 && joining != in_joining_[slot]) {
        // Joined: from the joining set to the others.
        if (::epoll_ctl(in_joining_[slot] ? joining_fd_ : epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) < 0) {
            net::throw_socket_error(errno);
        }
        watched_[slot] = 0;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = slot;
    const int operation = watched_[slot] == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(joining ? joining_fd_ : epoll_fd_, operation, fd, &event) < 0) {
        net::throw_socket_error(errno);
    }
    watched_[slot] = wanted;
    in_joining_[slot] = joining;
}

void SwarmLoop::serve_joining(bool force) {
    if (serving_joining_) {
        return;
    }
    const std::uint64_t us = now_us();
    if (!force && us - joining_served_us_ < joining_interval_us) {
        return;
    }
    serving_joining_ = true;
    joining_served_us_ = us;
#if defined(RAVO_HAVE_URING)
    if (ring_) {
        // The sends of the pass so far go now, not at its end.
        ring_->submit_sends_now();
    }
#endif
    // The loop's now moves on to this instant, for these turns and the rest
    // of the pass.
    now_us_ = us;
    const std::uint64_t now = us / 1000;
    if (!stopping_) {
        start_due(now);
    }
    if (stats_.connecting == 0) {
        // Nobody connects or joins: the set has nothing to say.
        serving_joining_ = false;
        return;
    }
    std::array<epoll_event, events_per_wait> ready{};
    const int count = ::epoll_wait(joining_fd_, ready.data(), static_cast<int>(ready.size()), 0);
    if (count < 0 && errno != EINTR) {
        serving_joining_ = false;
        net::throw_socket_error(errno);
    }
    joining_batch_.clear();
    joining_readable_.clear();
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = ready[static_cast<std::size_t>(i)];
        joining_batch_.push_back(static_cast<std::size_t>(event.data.u64));
        joining_readable_.push_back((event.events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0);
    }
    for (std::size_t i = 0; i < joining_batch_.size(); ++i) {
        turn(joining_batch_[i], now, false, joining_readable_[i]);
    }
    serving_joining_ = false;
}

bool SwarmLoop::open_ring() {
#if defined(RAVO_HAVE_URING)
    try {
        ring_ = std::make_unique<net::RingConnections>(slots_.size());
    } catch (const std::runtime_error& refused) {
        if (options_.io == IoChoice::uring) {
            throw std::runtime_error(std::string("io_uring refused: ") + refused.what());
        }
        return false;
    }
    ring_->watch(epoll_fd_);
    return true;
#else
    return false;
#endif
}

void SwarmLoop::take_epoll_events(const epoll_event* ready, int count, bool& joining_ready) {
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = ready[i];
        if (event.data.u64 == joining_key) {
            joining_ready = true;
            continue;
        }
        // Writability alone reads nothing; an error or a hang-up is read.
        batch_.push_back(static_cast<std::size_t>(event.data.u64));
        batch_readable_.push_back((event.events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0);
    }
}

void SwarmLoop::take_ring_events() {
#if defined(RAVO_HAVE_URING)
    for (const net::RingConnections::Event& event : ring_->events()) {
        const SwarmSession* session = sessions_[event.slot].get();
        if (session == nullptr) {
            continue;
        }
        // A send's completion matters only to a session waiting to have
        // sent everything (its Leave); input and a failed send always do.
        if (event.input || event.failed ||
            (event.sent && session->phase() == SessionPhase::leaving)) {
            batch_.push_back(event.slot);
            batch_readable_.push_back(event.input);
        }
    }
#endif
}

bool SwarmLoop::wait_ready(int timeout) {
    std::array<epoll_event, events_per_wait> ready{};
    batch_.clear();
    batch_readable_.clear();
    bool joining_ready = false;
    bool epoll_ready = true;
#if defined(RAVO_HAVE_URING)
    if (ring_) {
        // The sends of the pass go out with this wait.
        epoll_ready = ring_->wait(timeout);
        timeout = 0;
    }
#endif
    if (epoll_ready) {
        const int count = ::epoll_wait(epoll_fd_, ready.data(), static_cast<int>(ready.size()), timeout);
        if (count < 0 && errno != EINTR) {
            net::throw_socket_error(errno);
        }
        take_epoll_events(ready.data(), count, joining_ready);
    }
    now_us_ = now_us();
    if (ring_) {
        take_ring_events();
    }
    return joining_ready;
}

void SwarmLoop::run() {
    // The ring is opened here, in the thread that uses it, and goes before
    // the loop's end; the sessions (whose connections it may drive) go
    // before it.
    struct RingEnd {
        SwarmLoop& loop;
        ~RingEnd() {
            if (loop.ring_) {
                for (auto& session : loop.sessions_) session.reset();
                loop.ring_.reset();
            }
        }
    } ring_end{*this};
    if (through_uring_) {
        (void)open_ring();
    }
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
        turn_all(batch_, batch_readable_);
        now = now_us_ / 1000;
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
        const bool joining_ready = wait_ready(timeout);
        if (joining_ready) {
            serve_joining(true);  // the joins first
        }
        turn_all(batch_, batch_readable_);
    }
    stats_.sessions = staged() ? stats_.started : share_.arrivals();
    publish();
}

} // namespace ravo::swarm
