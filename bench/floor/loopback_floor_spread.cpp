// The spread design of the loopback floor (see loopback_floor_spread.hpp).

#include "bench/floor/loopback_floor_spread.hpp"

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

#include "bench/floor/loopback_floor_connections.hpp"

namespace ravo::bench {

namespace {

// Runs a whole side on one thread: a single loop writes to each connection at its own due time,
// reads input as epoll reports it, and takes the CPU snapshots itself. Each pass first updates the
// measuring state, then makes the writes that are due, then waits in epoll until the next moment
// that matters. Unsent bytes stay in the connection's pending count until EPOLLOUT or its next
// write flushes them. After stop_ns the loop returns and run() fills in the report.
constexpr std::size_t buffer_bytes = 65536;

// One side: writes `bytes` on every connection every period, spread over
// it, reads everything, and measures its own CPU time over the window.
class SpreadSide {
public:
    SpreadSide(std::vector<int> fds, std::uint32_t bytes, const FloorSchedule& schedule)
        : c_(std::move(fds), schedule.end_ns), bytes_(bytes), schedule_(schedule),
          payload_(buffer_bytes, 'x') {}

    SideReport run() {
        c_.open();
        loop();
        c_.close_set();
        report_.bytes_read = c_.carried.bytes_read;
        report_.lost = c_.carried.lost;
        report_.bytes_due = bytes_due();
        return report_;
    }

private:
    static constexpr std::size_t max_events = 256;

    // Needs at least one connection, as spread_due divides by their number. With 4 connections and
    // a 20 ms period, turn 1 of connection 3 is due at base + 20 + 15 = base + 35 ms.
    std::int64_t due_of(std::uint64_t turn, std::uint32_t i) const {
        return spread_due(schedule_, turn, i, static_cast<std::uint32_t>(c_.fds.size()));
    }

    // The bytes this side is due to write in the window, by its schedule
    // (whether or not it kept up with it).
    std::uint64_t bytes_due() const {
        // Dropped connections keep their slot in fds, so what they were due to write still counts.
        return spread_writes_due(schedule_, static_cast<std::uint32_t>(c_.fds.size())) * bytes_;
    }

    // Writes what connection i owes; asks for EPOLLOUT while some is left.
    void flush(std::uint32_t i) {
        // A debt of 100000 bytes goes out as 65536 and then 34464, as long as the socket takes
        // each chunk whole.
        while (c_.pending[i] > 0) {
            const std::size_t chunk = std::min<std::uint64_t>(c_.pending[i], payload_.size());
            const ssize_t n = ::send(c_.fds[i], payload_.data(), chunk, MSG_NOSIGNAL);
            if (n > 0) {
                c_.pending[i] -= static_cast<std::uint64_t>(n);
                // A short send means the socket buffer is full; another try would most likely just
                // return EAGAIN.
                if (static_cast<std::size_t>(n) < chunk) break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                c_.drop(i);
                return;
            }
        }
        c_.set_waiting(i, c_.pending[i] > 0);
    }

    static void snapshot(std::int64_t& wall, std::int64_t& user, std::int64_t& system) {
        const CpuSnapshot now = cpu_snapshot();
        wall = now.wall_ns;
        user = now.user_us;
        system = now.system_us;
    }

    void loop() {
        std::vector<epoll_event> events(max_events);
        std::uint64_t turn = 0;
        std::uint32_t next = 0;
        std::int64_t next_due = due_of(0, 0);
        bool writing = true;
        bool measured = false;
        std::int64_t wall0 = 0, user0 = 0, system0 = 0;
        for (;;) {
            std::int64_t now = now_ns();
            // The two flags give three states: before the window neither is set, inside it
            // measuring_ is, and after it only measured is, which keeps a second window from
            // opening.
            if (!measuring_ && !measured && now >= schedule_.start_ns) {
                snapshot(wall0, user0, system0);
                measuring_ = true;
            }
            if (measuring_ && now >= schedule_.end_ns) {
                std::int64_t wall1 = 0, user1 = 0, system1 = 0;
                snapshot(wall1, user1, system1);
                report_.wall_ns = wall1 - wall0;
                report_.user_us = user1 - user0;
                report_.system_us = system1 - system0;
                // Also ends the counting of input, since receive is given this flag; the drain
                // that follows still reads but adds nothing.
                measuring_ = false;
                measured = true;
            }
            if (now >= schedule_.stop_ns) return;
            // Besides stopping the writes, this takes next_due out of the wake time below; a due
            // time in the past would otherwise make every wait return at once.
            if (now >= schedule_.end_ns) writing = false;
            // A loop that falls behind does at most max_events writes
            // between two looks at its input, so that reading is not
            // starved by catching up.
            for (std::size_t writes = 0; writing && next_due <= now && writes < max_events;
                 ++writes) {
                if (next_due >= schedule_.end_ns) {
                    writing = false;
                    break;
                }
                // A dropped connection is skipped but still uses up its turn, so the others keep
                // their places in the period.
                if (c_.fds[next] >= 0) {
                    c_.pending[next] += bytes_;
                    flush(next);
                }
                if (++next == c_.fds.size()) {
                    next = 0;
                    ++turn;
                }
                next_due = due_of(turn, next);
            }
            // The wait ends at the earliest of the drain's end, the next write and the next edge
            // of the window. If the write limit left a backlog, next_due is already past and the
            // timeout becomes 0, so input is polled before catching up goes on.
            std::int64_t wake = schedule_.stop_ns;
            if (writing) wake = std::min(wake, next_due);
            if (!measured) wake = std::min(wake, measuring_ ? schedule_.end_ns : schedule_.start_ns);
            // The writes above took time, so the clock is read again.
            now = now_ns();
            // Rounded up to whole milliseconds: 1.2 ms left gives 2. Rounding down would turn the
            // last fraction into zero timeouts and spin until the due time. A write can therefore
            // start late, and the next pass makes all those that came due meanwhile, up to
            // max_events.
            const int timeout =
                wake <= now ? 0 : static_cast<int>((wake - now + ns_per_ms - 1) / ns_per_ms);
            // The set is level-triggered, so ready connections beyond max_events are reported by a
            // later wait.
            const int ready = ::epoll_wait(c_.set(), events.data(), static_cast<int>(events.size()),
                                           timeout);
            for (int e = 0; e < ready; ++e) {
                const std::uint32_t i = events[static_cast<std::size_t>(e)].data.u32;
                const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
                if (c_.fds[i] < 0) continue;
                if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) c_.receive(i, measuring_);
                // Receiving may have dropped the connection and set its descriptor to -1, hence
                // the second check.
                if (c_.fds[i] >= 0 && (what & EPOLLOUT)) flush(i);
            }
        }
    }

    EpollConnections c_;
    std::uint32_t bytes_;
    FloorSchedule schedule_;
    std::vector<char> payload_;
    // Set by loop() at the window's edges; it decides both when snapshots are taken and whether
    // bytes read count.
    bool measuring_ = false;
    SideReport report_;
};

}  // namespace

SideReport run_spread_side(std::vector<int> fds, std::uint32_t bytes,
                           const FloorSchedule& schedule) {
    SpreadSide side(std::move(fds), bytes, schedule);
    return side.run();
}

}  // namespace ravo::bench
