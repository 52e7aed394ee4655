// The loopback floor's schedule: which writes fall in the window, how the
// connections are shared among threads, and that the burst design's input
// counted for the window matches the writes due in it.

#include "bench/floor/loopback_floor_schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace ravo::bench;

constexpr std::int64_t ms = 1000000;

TEST(FloorShares, CoverEveryConnectionOnceInSharesThatDifferByAtMostOne) {
    struct Case {
        std::uint32_t connections;
        std::uint32_t threads;
    };
    const Case cases[] = {{1000, 1}, {1000, 2}, {5000, 3}, {7, 7}, {10, 4}, {1, 1}, {100000, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections on " +
                     std::to_string(c.threads) + " threads");
        std::uint32_t next = 0;
        std::uint32_t smallest = c.connections;
        std::uint32_t largest = 0;
        for (std::uint32_t t = 0; t < c.threads; ++t) {
            const ConnectionShare share = share_of(c.connections, c.threads, t);
            EXPECT_EQ(share.first, next);
            ASSERT_LE(share.first, share.last);
            next = share.last;
            smallest = std::min(smallest, share.last - share.first);
            largest = std::max(largest, share.last - share.first);
        }
        EXPECT_EQ(next, c.connections);
        EXPECT_LE(largest - smallest, 1U);
        EXPECT_GE(smallest, 1U);
    }
}

TEST(FloorWrites, BetweenCountsTheDueTimesInAHalfOpenWindow) {
    struct Case {
        std::int64_t first, period, from, to;
        std::uint64_t writes;
    };
    const Case cases[] = {
        {0, 50, 0, 100, 2},    // 0 and 50; 100 is the window's end
        {0, 50, 1, 100, 1},    // 50
        {0, 50, 0, 101, 3},    // 0, 50, 100
        {0, 50, 50, 50, 0},    // an empty window
        {0, 50, 60, 40, 0},    // a window that ends before it starts
        {30, 50, 0, 100, 2},   // 30 and 80
        {200, 50, 0, 100, 0},  // the first write after the window
        {-70, 50, 0, 100, 2},  // 30 and 80 of a schedule that began before
        {10, 7, 10, 11, 1},    // only the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.first) + ", period " + std::to_string(c.period) +
                     ", [" + std::to_string(c.from) + ", " + std::to_string(c.to) + ")");
        EXPECT_EQ(writes_between(c.first, c.period, c.from, c.to), c.writes);
    }
}

TEST(FloorWrites, SpreadDesignPlacesConnectionIAtIOverNOfThePeriod) {
    FloorSchedule schedule;
    schedule.base_ns = 1000;
    schedule.period_ns = 40;
    EXPECT_EQ(spread_due(schedule, 0, 0, 4), 1000);
    EXPECT_EQ(spread_due(schedule, 0, 3, 4), 1030);
    EXPECT_EQ(spread_due(schedule, 2, 1, 4), 1090);
    // Due at 0, 10, 20, 30 (+ 40 k): a window of two periods holds two of
    // each, one from 15 to 55 one of each (40, 50, 20, 30).
    schedule.base_ns = 0;
    schedule.start_ns = 0;
    schedule.end_ns = 80;
    EXPECT_EQ(spread_writes_due(schedule, 4), 8U);
    schedule.start_ns = 15;
    schedule.end_ns = 55;
    EXPECT_EQ(spread_writes_due(schedule, 4), 4U);
}

// Each side's boundaries whose input counts for the window are exactly
// those after one of the other side's bursts due in it (half a period
// before), they all come before the end of the drain, and the writes due
// are one per connection and burst in the window.
TEST(FloorWrites, BurstInputCountedMatchesTheOtherSidesBurstsInTheWindow) {
    struct Case {
        std::int64_t period, settle, duration, drain;
    };
    const Case cases[] = {
        {50 * ms, 500 * ms, 10000 * ms, 200 * ms},  // the load test's shape
        {50 * ms, 510 * ms, 333 * ms, 200 * ms},    // window not on boundaries
        {50 * ms, 525 * ms, 300 * ms, 200 * ms},    // window on the source's boundaries
        {7 * ms, 500 * ms, 100 * ms, 200 * ms},
        {10000 * ms, 40000 * ms, 100 * ms, 200 * ms},  // a period longer than the drain
        {1 * ms, 500 * ms, 1000 * ms, 200 * ms},
    };
    for (const Case& c : cases) {
        FloorSchedule sink;
        sink.base_ns = 123456789;
        sink.period_ns = c.period;
        sink.start_ns = sink.base_ns + c.settle;
        sink.end_ns = sink.start_ns + c.duration;
        sink.stop_ns = burst_stop(sink, c.drain);
        EXPECT_GE(sink.stop_ns, sink.end_ns + c.drain);
        FloorSchedule source = sink;
        source.phase_ns = burst_lag(sink);
        EXPECT_EQ(source.phase_ns, c.period / 2);
        const FloorSchedule* sides[] = {&sink, &source};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(std::string(side == 0 ? "sink" : "source") + ", period " +
                         std::to_string(c.period / ms) + " ms, settle " +
                         std::to_string(c.settle / ms) + " ms, window " +
                         std::to_string(c.duration / ms) + " ms");
            const FloorSchedule& self = *sides[side];
            const FloorSchedule& other = *sides[1 - side];
            std::uint64_t other_bursts = 0;
            for (std::uint64_t k = 0; k < 1000000 && burst_boundary(other, k) <= other.stop_ns;
                 ++k) {
                const std::int64_t boundary = burst_boundary(other, k);
                if (burst_writes_at(other, boundary) && boundary >= other.start_ns) {
                    ++other_bursts;
                }
            }
            std::uint64_t counted = 0;
            for (std::uint64_t k = 0; k < 1000000 && burst_boundary(self, k) <= self.stop_ns;
                 ++k) {
                if (burst_input_counts(self, burst_boundary(self, k))) ++counted;
            }
            EXPECT_EQ(counted, other_bursts);
            // 10 s of 50-ms periods: 200 bursts.
            if (c.duration == 10000 * ms) {
                EXPECT_EQ(other_bursts, 200U);
            }
            EXPECT_EQ(burst_writes_due(other, 3), 3 * other_bursts);
            // No burst at or after the window's end, none before the base.
            EXPECT_FALSE(burst_writes_at(self, self.end_ns));
            EXPECT_FALSE(burst_writes_at(self, self.base_ns - 1));
        }
    }
}

}  // namespace
