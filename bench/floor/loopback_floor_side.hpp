#pragma once

// What one side of the loopback floor (its source or its sink, each a
// process of its own) measures, and the clocks it reads.

#include <sys/resource.h>

#include <cstdint>
#include <ctime>

namespace ravo::bench {

constexpr std::int64_t ns_per_ms = 1000000;

// What one side measured over the window; sent to the parent through a pipe.
struct SideReport {
    std::int64_t wall_ns = 0;
    std::int64_t user_us = 0;
    std::int64_t system_us = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_due = 0;
    std::uint64_t lost = 0;
};

// What one loop of a side carried: the bytes it read that count for the
// window, and its connections that failed before the window's end.
struct LoopReport {
    std::uint64_t bytes_read = 0;
    std::uint64_t lost = 0;
};

inline std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline std::int64_t cpu_us(const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// The process's wall clock and CPU time (all its threads) now.
struct CpuSnapshot {
    std::int64_t wall_ns = 0;
    std::int64_t user_us = 0;
    std::int64_t system_us = 0;
};

inline CpuSnapshot cpu_snapshot() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {now_ns(), cpu_us(usage.ru_utime), cpu_us(usage.ru_stime)};
}

}  // namespace ravo::bench
