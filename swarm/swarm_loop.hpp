#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/net/tcp_endpoint.hpp"
#include "swarm/profile/load_profile.hpp"
#include "swarm/stats/load_stats.hpp"
#include "swarm/slot_pool.hpp"
#include "swarm/options/swarm_options.hpp"
#include "swarm/swarm_session.hpp"
#include "swarm/timer_queue.hpp"

namespace ravo::net {
class RingConnections;
} // namespace ravo::net

namespace ravo::swarm {

// Whether the loops carry their plain sessions through io_uring, as
// `choice` asks and the kernel allows (net::uring_refusal). Raises
// std::runtime_error "io_uring refused: WHY" when uring was asked for and
// cannot be had.
bool sessions_through_uring(IoChoice choice);

// One thread's event loop over its part of the test's load profile (see
// ProfileShare): it starts sessions as the profile says (at the ramp's or
// the arrivals' times, or to follow the stages' target, ending the newest
// sessions when the target falls), waits on the readiness of every socket
// (epoll) with a timeout to the earliest session deadline or profile step,
// and turns only the sessions that are ready or due. The sessions still
// connecting or joining wait in a set of their own, served first and again
// every few hundred microseconds within a long pass over the others, so
// that a join's round trips do not wait for the turns of a thousand active
// sessions. Its sessions and their state belong to this thread alone;
// other threads see only the copies of its counters that it publishes.
//
// Through io_uring (net::RingConnections, one ring per loop, opened in the
// loop's thread), a session that has joined on a plain connection leaves
// the epoll sets: its receives complete into the ring's buffers and its
// sends of a pass go out together with the next wait, one io_uring_enter
// per turn of the loop; the epoll set (connects, joins, TLS) is waited for
// in that same call. Where the ring cannot be opened, a loop asked for
// auto keeps epoll alone.
class SwarmLoop {
public:
    // `share`: this loop's part of the profile, on a clock from
    // `test_start_ms`.
    // `through_uring`: carry the plain sessions through io_uring (see
    // sessions_through_uring).
    SwarmLoop(const SwarmOptions& options, const SwarmTarget& target, ProfileShare share,
              std::uint64_t test_start_ms, bool through_uring = false);
    ~SwarmLoop();
    SwarmLoop(const SwarmLoop&) = delete;
    SwarmLoop& operator=(const SwarmLoop&) = delete;

    // Runs until the profile has nothing more to start and every session
    // has ended or failed; once stop_requested is set, no more sessions
    // start and every running one leaves at once (one still connecting
    // fails "not joined: signal"); a session never started is counted as
    // not started.
    void run();

    // The counters as last published (at least every 100 ms); any thread.
    LoadStats snapshot() const;

private:
    void start_due(std::uint64_t now);
    void follow_stages(std::uint64_t now);
    void start_in(std::size_t slot, std::uint64_t index, std::uint64_t now);
    // The slot's session is done: frees it, after a rest when it failed
    // before joining and the stages will start the slot again.
    void end_in(std::size_t slot, std::uint64_t now);
    bool profile_over(std::uint64_t now) const;
    bool staged() const noexcept;
    // When start_due has something to do next (TimerQueue::none: nothing).
    std::uint64_t next_start_ms(std::uint64_t now) const;
    // `readable` false: a turn for a timer, the socket not known readable.
    void turn(std::size_t slot, std::uint64_t now, bool stop, bool readable);
    // Turns the sessions of `slots` (readable or for a timer) in order,
    // asking the cache for the next ones' objects a few turns ahead, and
    // serving the joining set between them.
    void turn_all(const std::vector<std::size_t>& slots, const std::vector<bool>& readable);
    void prefetch(std::size_t slot, int step) const noexcept;
    void watch(std::size_t slot);
    // Opens the ring in the loop's thread; false: epoll alone.
    bool open_ring();
    // Waits for the epoll set, or for the ring and the set together, at
    // most `timeout` ms; fills batch_ and batch_readable_, and returns
    // whether the joining set showed readiness.
    bool wait_ready(int timeout);
    void take_epoll_events(const epoll_event* ready, int count, bool& joining_ready);
    void take_ring_events();
    // Within a pass: serves the joining set (and the starts due) when the
    // last serving is long enough ago; `force`: at once.
    void serve_joining(bool force);
    void count_phase(SessionPhase phase, int change);
    void publish();

    const SwarmOptions& options_;
    const SwarmTarget& target_;
    ProfileShare share_;
    std::uint64_t test_start_ms_;
    SlotPool slots_;
    std::vector<std::unique_ptr<SwarmSession>> sessions_;  // per slot, while running
    std::vector<std::uint32_t> watched_;                   // per slot: epoll events, 0 = none
    std::vector<bool> in_joining_;                         // per slot: watched by joining_fd_
    TimerQueue timers_;
    std::uint64_t next_start_ = 0;  // this loop's arrivals taken, or sessions started
    std::size_t running_ = 0;
    bool stopping_ = false;
    int epoll_fd_ = -1;
    int joining_fd_ = -1;  // the sessions connecting or joining; in epoll_fd_ itself
    std::uint64_t joining_served_us_ = 0;
    bool serving_joining_ = false;
    std::vector<std::size_t> joining_batch_;  // the slots of one serving, reused
    std::vector<bool> joining_readable_;
    LoadStats stats_;
    std::uint64_t last_publish_ms_ = 0;
    std::uint64_t now_us_ = 0;  // the loop's now, in us
    std::vector<std::size_t> batch_;    // the slots of one pass, reused
    std::vector<bool> batch_readable_;  // and whether each was readable
    bool through_uring_ = false;
    std::unique_ptr<net::RingConnections> ring_;  // while run() runs through io_uring

    mutable std::mutex published_mutex_;
    LoadStats published_;
};

} // namespace ravo::swarm
