#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/net/tcp_endpoint.hpp"
#include "swarm/load_stats.hpp"
#include "swarm/swarm_options.hpp"
#include "swarm/swarm_session.hpp"
#include "swarm/timer_queue.hpp"

namespace ravo::swarm {

// One thread's event loop over its share of the sessions: it starts them at
// the ramp's pace, waits on the readiness of every socket (epoll) with a
// timeout to the earliest session deadline, and turns only the sessions that
// are ready or due. Its sessions and their state belong to this thread alone;
// other threads see only the copies of its counters that it publishes.
class SwarmLoop {
public:
    // `indices`: the test's session numbers this loop runs, in start order.
    // Session i is started at `test_start_ms` + i * 1000 / ramp.
    SwarmLoop(const SwarmOptions& options, const SwarmTarget& target,
              std::vector<std::uint32_t> indices, std::uint64_t test_start_ms);
    ~SwarmLoop();
    SwarmLoop(const SwarmLoop&) = delete;
    SwarmLoop& operator=(const SwarmLoop&) = delete;

    // Runs until every session has ended or failed; once stop_requested is
    // set, no more sessions start and every running one leaves at once (one
    // still connecting fails "not joined: signal"); a session never started
    // is counted as not started.
    void run();

    // The counters as last published (at least every 100 ms); any thread.
    LoadStats snapshot() const;

private:
    void start_due(std::uint64_t now);
    // `readable` false: a turn for a timer, the socket not known readable.
    void turn(std::size_t slot, std::uint64_t now, bool stop, bool readable);
    void watch(std::size_t slot);
    void count_phase(SessionPhase phase, int change);
    void publish();

    const SwarmOptions& options_;
    const SwarmTarget& target_;
    std::vector<std::uint32_t> indices_;
    std::uint64_t test_start_ms_;
    std::vector<std::unique_ptr<SwarmSession>> sessions_;  // per slot, while running
    std::vector<std::uint32_t> watched_;                   // per slot: epoll events, 0 = none
    TimerQueue timers_;
    std::size_t next_start_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    int epoll_fd_ = -1;
    LoadStats stats_;
    std::uint64_t last_publish_ms_ = 0;
    std::uint64_t now_us_ = 0;  // the loop's now, in us

    mutable std::mutex published_mutex_;
    LoadStats published_;
};

} // namespace ravo::swarm
