#pragma once

// When the loopback floor's sides write and what they are due to carry in
// the measured window, for both designs:
//   - spread: connection i of N writes at base + turn * period + i/N of the
//     period, one connection after the other;
//   - burst: every connection of a side writes at each of its boundaries
//     base + phase + k * period, and input is taken once at each boundary,
//     what arrived since the one before; one side's phase is 0, the
//     other's half a period.
// Pure arithmetic on nanosecond times, shared by the sides and the parent.

#include <algorithm>
#include <cstdint>

namespace ravo::bench {

struct FloorSchedule {
    std::int64_t base_ns = 0;   // first due write (of connection 0; every one's in a burst)
    std::int64_t start_ns = 0;  // window start
    std::int64_t end_ns = 0;    // window end: no writes due from here on
    std::int64_t stop_ns = 0;   // end of the drain
    std::int64_t period_ns = 0;
    std::int64_t phase_ns = 0;  // burst design: this side's boundaries after the base's
};

// Connections [first, last) of those a side has.
struct ConnectionShare {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// The connections thread `index` of `threads` owns: contiguous shares whose
// sizes differ by at most one. Both sides split alike, so thread t of one
// side talks only to thread t of the other.
inline ConnectionShare share_of(std::uint32_t connections, std::uint32_t threads,
                                std::uint32_t index) {
    const auto edge = [&](std::uint64_t t) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(connections) * t / threads);
    };
    return {edge(index), edge(index + 1ULL)};
}

// Writes due at times first, first + period, ... that fall in [from, to).
inline std::uint64_t writes_between(std::int64_t first, std::int64_t period, std::int64_t from,
                                    std::int64_t to) {
    const auto before = [&](std::int64_t t) -> std::uint64_t {
        return t <= first ? 0 : static_cast<std::uint64_t>((t - first + period - 1) / period);
    };
    return to <= from ? 0 : before(to) - before(from);
}

// Spread design: connection i's write of `turn`.
inline std::int64_t spread_due(const FloorSchedule& schedule, std::uint64_t turn, std::uint32_t i,
                               std::uint32_t connections) {
    return schedule.base_ns + static_cast<std::int64_t>(turn) * schedule.period_ns +
           schedule.period_ns * static_cast<std::int64_t>(i) /
               static_cast<std::int64_t>(connections);
}

// Spread design: the writes of `connections` due in the window.
inline std::uint64_t spread_writes_due(const FloorSchedule& schedule, std::uint32_t connections) {
    std::uint64_t writes = 0;
    for (std::uint32_t i = 0; i < connections; ++i) {
        writes += writes_between(spread_due(schedule, 0, i, connections), schedule.period_ns,
                                 schedule.start_ns, schedule.end_ns);
    }
    return writes;
}

// Burst design: this side's boundaries are base + phase + k * period.
inline std::int64_t burst_boundary(const FloorSchedule& schedule, std::uint64_t k) {
    return schedule.base_ns + schedule.phase_ns + static_cast<std::int64_t>(k) * schedule.period_ns;
}

// Burst design: the writes of `connections` due in the window (one per
// connection at each of this side's boundaries in it).
inline std::uint64_t burst_writes_due(const FloorSchedule& schedule, std::uint32_t connections) {
    return writes_between(burst_boundary(schedule, 0), schedule.period_ns, schedule.start_ns,
                          schedule.end_ns) *
           connections;
}

// Burst design: whether the boundary at `boundary_ns` writes.
inline bool burst_writes_at(const FloorSchedule& schedule, std::int64_t boundary_ns) {
    return boundary_ns >= schedule.base_ns && boundary_ns < schedule.end_ns;
}

// Burst design: the other side's bursts come half a period away from this
// side's, so the input taken at a boundary holds the other side's burst of
// half a period before (and never one that races with it).
inline std::int64_t burst_lag(const FloorSchedule& schedule) { return schedule.period_ns / 2; }

// Burst design: whether the input taken at `boundary_ns` counts for the
// window: when the other side's burst it holds was due in it, so that the
// bytes read match the bytes due.
inline bool burst_input_counts(const FloorSchedule& schedule, std::int64_t boundary_ns) {
    const std::int64_t written = boundary_ns - burst_lag(schedule);
    return written >= schedule.start_ns && written < schedule.end_ns;
}

// Burst design: the end of the drain, at least `drain_ns` after the window
// and not before either side has taken in the other's last burst of it.
inline std::int64_t burst_stop(const FloorSchedule& schedule, std::int64_t drain_ns) {
    std::int64_t stop = schedule.end_ns + drain_ns;
    for (const std::int64_t phase : {std::int64_t{0}, burst_lag(schedule)}) {
        const std::int64_t first = schedule.base_ns + phase;
        if (schedule.end_ns <= first) continue;
        const std::int64_t bursts = (schedule.end_ns - first + schedule.period_ns - 1) /
                                    schedule.period_ns;
        const std::int64_t last = first + (bursts - 1) * schedule.period_ns;
        stop = std::max(stop, last + burst_lag(schedule));
    }
    return stop;
}

}  // namespace ravo::bench
