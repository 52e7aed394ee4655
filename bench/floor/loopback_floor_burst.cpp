// The burst design of the loopback floor (see loopback_floor_burst.hpp).

#include "bench/floor/loopback_floor_burst.hpp"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bench/floor/loopback_floor_epoll.hpp"
#include "bench/floor/loopback_floor_uring.hpp"

namespace ravo::bench {

namespace {

// Splits a side's connections over worker threads and measures the whole process from the calling
// thread while they run. Each worker runs its own epoll or io_uring loop against the shared
// schedule, and its result or failure text goes into a slot of its own. The caller sleeps to the
// window's start and end, takes a CPU snapshot at each, then joins the workers and sums their
// reports.
void sleep_until(std::int64_t when_ns) {
    const timespec when{static_cast<time_t>(when_ns / 1000000000),
                        static_cast<long>(when_ns % 1000000000)};
    // The deadline is absolute, so a sleep restarted after a signal does not drift.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

}  // namespace

SideReport run_burst_side(std::vector<int> fds, const BurstPlan& plan,
                          const FloorSchedule& schedule) {
    const auto connections = static_cast<std::uint32_t>(fds.size());
    // Sized before any thread starts: each worker writes only element t, so no lock is needed and
    // nothing is reallocated under it.
    std::vector<LoopReport> reports(plan.threads);
    std::vector<std::string> failures(plan.threads);
    std::vector<std::thread> threads;
    threads.reserve(plan.threads);
    for (std::uint32_t t = 0; t < plan.threads; ++t) {
        const ConnectionShare share = share_of(connections, plan.threads, t);
        // With 10 connections and 3 threads the shares are [0,3), [3,6) and [6,10).
        std::vector<int> mine(fds.begin() + share.first, fds.begin() + share.last);
        threads.emplace_back([&, t, mine = std::move(mine)]() mutable {
            try {
                reports[t] = plan.uring
                                 ? run_uring_bursts(std::move(mine), plan.bytes,
                                                    plan.incoming_bytes, schedule)
                                 : run_epoll_bursts(std::move(mine), plan.bytes, schedule);
            } catch (const std::exception& failure) {
                // An exception leaving a thread's function would end the process through
                // std::terminate, so its text is kept for the caller to rethrow.
                failures[t] = failure.what();
            }
        });
    }
    // The window is measured here, on a thread that only sleeps: the
    // process's CPU time covers every loop.
    sleep_until(schedule.start_ns);
    const CpuSnapshot before = cpu_snapshot();
    sleep_until(schedule.end_ns);
    const CpuSnapshot after = cpu_snapshot();
    // The slots may only be read once every worker has finished.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
        if (!failure.empty()) throw std::runtime_error(failure);
    }
    SideReport report;
    report.wall_ns = after.wall_ns - before.wall_ns;
    report.user_us = after.user_us - before.user_us;
    report.system_us = after.system_us - before.system_us;
    for (const LoopReport& loop : reports) {
        report.bytes_read += loop.bytes_read;
        report.lost += loop.lost;
    }
    report.bytes_due = burst_writes_due(schedule, connections) * plan.bytes;
    return report;
}

}  // namespace ravo::bench
