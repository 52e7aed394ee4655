// The burst design of the loopback floor through epoll (see
// loopback_floor_epoll.hpp).

#include "bench/floor/loopback_floor_epoll.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/floor/loopback_floor_connections.hpp"

namespace ravo::bench {

namespace {

// Runs one thread's burst loop, a single wake-up per boundary. Each turn decides whether the input
// counts, drains what is ready, and then writes. Bytes that a send does not take stay in the
// connection's pending count, and its blocked flag keeps later bursts from trying again until
// take_input sees EPOLLOUT. Bytes read and lost connections gather in the connection set's carried
// report, which run() returns.
constexpr std::size_t buffer_bytes = 65536;

class EpollBursts {
public:
    // The payload holds at least one period's bytes, so one send can offer a whole write, and a
    // backlog up to the payload's size. The event array has room for every connection, so one
    // epoll_wait can report them all; it is never empty because epoll_wait rejects a maximum of 0.
    EpollBursts(std::vector<int> fds, std::uint32_t bytes, const FloorSchedule& schedule)
        : c_(std::move(fds), schedule.end_ns), bytes_(bytes), schedule_(schedule),
          payload_(std::max<std::size_t>(bytes, buffer_bytes), 'x'),
          events_(std::max<std::size_t>(c_.fds.size(), 1)) {}

    LoopReport run() {
        c_.open();
        for (std::uint64_t k = 0;; ++k) {
            const std::int64_t boundary = burst_boundary(schedule_, k);
            // A boundary exactly at stop_ns still takes its input.
            if (boundary > schedule_.stop_ns) break;
            sleep_until(boundary);
            // Must be set before take_input, which passes it on. With a window of 100 to 200 ms
            // and a 10 ms period, input taken at 100 ms was due at 95 and is not counted, while
            // input taken at 200 ms was due at 195 and is, although nothing is written there any
            // more.
            counting_ = burst_input_counts(schedule_, boundary);
            take_input();
            if (burst_writes_at(schedule_, boundary)) burst();
        }
        return c_.carried;
    }

private:
    static void sleep_until(std::int64_t when_ns) {
        const timespec when{static_cast<time_t>(when_ns / 1000000000),
                            static_cast<long>(when_ns % 1000000000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
    }

    // One look at every connection's readiness, without waiting.
    void take_input() {
        const int ready =
            ::epoll_wait(c_.set(), events_.data(), static_cast<int>(events_.size()), 0);
        for (int e = 0; e < ready; ++e) {
            const std::uint32_t i = events_[static_cast<std::size_t>(e)].data.u32;
            const std::uint32_t what = events_[static_cast<std::size_t>(e)].events;
            if (c_.fds[i] < 0) continue;
            if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) c_.receive(i, counting_);
            // The receive above may have dropped the connection, so its descriptor is checked
            // again.
            if (c_.fds[i] >= 0 && (what & EPOLLOUT)) flush(i);
        }
    }

    // The period's writes, one send per connection; what does not fit
    // waits for EPOLLOUT, seen at the next boundary.
    void burst() {
        for (std::uint32_t i = 0; i < c_.fds.size(); ++i) {
            if (c_.fds[i] < 0) continue;
            c_.pending[i] += bytes_;
            // A blocked connection only adds to its debt here; take_input flushes it once the
            // socket has room.
            if (!c_.blocked[i]) flush(i);
        }
    }

    // One send of what connection i owes; asks for EPOLLOUT while some is
    // left.
    void flush(std::uint32_t i) {
        const std::size_t chunk = std::min<std::uint64_t>(c_.pending[i], payload_.size());
        ssize_t n = -1;
        do {
            n = ::send(c_.fds[i], payload_.data(), chunk, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            c_.pending[i] -= static_cast<std::uint64_t>(n);
        } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            c_.drop(i);
            // The drop has already cleared the debt and left the epoll set, so the waiting state
            // must not be touched.
            return;
        }
        c_.set_waiting(i, c_.pending[i] > 0);
    }

    // Has to be declared before events_, whose size the constructor reads from it.
    EpollConnections c_;
    std::uint32_t bytes_;
    FloorSchedule schedule_;
    std::vector<char> payload_;
    std::vector<epoll_event> events_;
    bool counting_ = false;
};

}  // namespace

LoopReport run_epoll_bursts(std::vector<int> fds, std::uint32_t bytes,
                            const FloorSchedule& schedule) {
    EpollBursts loop(std::move(fds), bytes, schedule);
    return loop.run();
}

}  // namespace ravo::bench
