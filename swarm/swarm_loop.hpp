#pragma once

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

namespace ravo::swarm {

// One thread's event loop over its part of the test's load profile (see
// ProfileShare): it starts sessions as the profile says (at the ramp's or
// the arrivals' times, or to follow the stages' target, ending the newest
// sessions when the target falls), waits on the readiness of every socket
// (epoll) with a timeout to the earliest session deadline or profile step,
// and turns only the sessions that are ready or due. Its sessions and their state belong to this thread alone;
// other threads see only the copies of its counters that it publishes.
class SwarmLoop {
public:
    // `share`: this loop's part of the profile, on a clock from
    // `test_start_ms`.
    SwarmLoop(const SwarmOptions& options, const SwarmTarget& target, ProfileShare share,
              std::uint64_t test_start_ms);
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
    bool profile_over(std::uint64_t now) const;
    bool staged() const noexcept;
    // When start_due has something to do next (TimerQueue::none: nothing).
    std::uint64_t next_start_ms(std::uint64_t now) const;
    // `readable` false: a turn for a timer, the socket not known readable.
    void turn(std::size_t slot, std::uint64_t now, bool stop, bool readable);
    // Turns the sessions of `slots` (readable or for a timer) in order,
    // asking the cache for the next ones' objects a few turns ahead.
    void turn_all(const std::vector<std::size_t>& slots, const std::vector<bool>& readable,
                  std::uint64_t now);
    void prefetch(std::size_t slot, int step) const noexcept;
    void watch(std::size_t slot);
    void count_phase(SessionPhase phase, int change);
    void publish();

    const SwarmOptions& options_;
    const SwarmTarget& target_;
    ProfileShare share_;
    std::uint64_t test_start_ms_;
    SlotPool slots_;
    std::vector<std::unique_ptr<SwarmSession>> sessions_;  // per slot, while running
    std::vector<std::uint32_t> watched_;                   // per slot: epoll events, 0 = none
    TimerQueue timers_;
    std::uint64_t next_start_ = 0;  // this loop's arrivals taken, or sessions started
    std::size_t running_ = 0;
    bool stopping_ = false;
    int epoll_fd_ = -1;
    LoadStats stats_;
    std::uint64_t last_publish_ms_ = 0;
    std::uint64_t now_us_ = 0;  // the loop's now, in us
    std::vector<std::size_t> batch_;    // the slots of one pass, reused
    std::vector<bool> batch_readable_;  // and whether each was readable

    mutable std::mutex published_mutex_;
    LoadStats published_;
};

} // namespace ravo::swarm
