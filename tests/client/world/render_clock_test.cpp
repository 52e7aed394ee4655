#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/world/render_clock.hpp"

namespace ravo {
namespace {

// Feeds ticks first..last, each arriving at zero_ms + tick * 1000 / rate.
void feed_on_time(RenderClock& clock, std::uint64_t first, std::uint64_t last, std::uint64_t zero_ms,
                  std::uint64_t ms_per_tick) {
    for (std::uint64_t tick = first; tick <= last; ++tick) {
        const std::uint64_t now = zero_ms + tick * ms_per_tick;
        clock.note_latest_tick(tick, now);
        clock.observe_tick(tick, now);
    }
}

TEST(RenderClock, LatestTick) {
    RenderClock clock;
    clock.note_latest_tick(10, 100);
    clock.note_latest_tick(8, 200);
    EXPECT_EQ(clock.latest_tick(), 10u);
    EXPECT_EQ(clock.latest_tick_ms(), 100u);
    clock.note_latest_tick(11, 300);
    EXPECT_EQ(clock.latest_tick(), 11u);
    EXPECT_EQ(clock.latest_tick_ms(), 300u);
    clock.set_latest_tick(5, 400);  // the end of a baseline sets it as given
    EXPECT_EQ(clock.latest_tick(), 5u);
    EXPECT_EQ(clock.latest_tick_ms(), 400u);
}

TEST(RenderClock, NoEstimateWithoutTickRate) {
    RenderClock clock;
    clock.observe_tick(10, 1000);
    EXPECT_FALSE(clock.synced());
    EXPECT_EQ(clock.clock_tick(), 0u);
}

TEST(RenderClock, DelayClampedBetween200And350) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint64_t step;       // ticks between messages
        std::uint64_t late_every; // every n-th message arrives late_ms late (0 = never)
        std::uint64_t late_ms;
        double expected_delay;
    };
    const Case cases[] = {
        // 1 * 1000 / 20 + 0 + 20 = 70 ms, raised to the base delay.
        {"steady 20 per second", 20, 1, 0, 0, 200.0},
        // 2 ticks at 10 per second with ~100 ms jitter wants over 400 ms.
        {"jittery 10 per second", 10, 2, 2, 400, 350.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderClock clock(200);
        clock.set_tick_rate(c.rate);
        const std::uint64_t ms_per_tick = 1000 / c.rate;
        std::uint64_t now = 0;
        std::uint64_t tick = 0;
        for (int i = 1; i <= 200; ++i) {
            tick += c.step;
            now = 100'000 + tick * ms_per_tick;
            if (c.late_every != 0 && i % c.late_every == 0) now += c.late_ms;
            clock.note_latest_tick(tick, now);
            clock.observe_tick(tick, now);
        }
        EXPECT_EQ(clock.wanted_delay_ms(), c.expected_delay);
        const double target =
            (static_cast<double>(now) - clock.tick_zero_ms() - c.expected_delay) * c.rate / 1000.0;
        EXPECT_DOUBLE_EQ(clock.advance_render_tick(now), target);
    }
}

TEST(RenderClock, SteadyUpdatesTrailByFourTicks) {
    RenderClock clock;
    clock.set_tick_rate(20);
    feed_on_time(clock, 1, 100, 10'000, 50);
    EXPECT_DOUBLE_EQ(clock.tick_gap(), 1.0);
    EXPECT_DOUBLE_EQ(clock.jitter_ms(), 0.0);
    EXPECT_DOUBLE_EQ(clock.tick_zero_ms(), 10'000.0);
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'000 + 100 * 50), 96.0);
    // 50 ms later the target is 97, one tick ahead of the render tick
    // before the step: the clock runs at 1 + 1 / 10 of real time.
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'000 + 101 * 50), 97.1);
}

TEST(RenderClock, EarlyAndLateArrivals) {
    RenderClock clock;
    clock.set_tick_rate(20);
    struct Step {
        const char* name;
        std::uint64_t tick;
        std::uint64_t now;
        double tick_zero;
        double jitter;
        double gap;
    };
    // Tick 10 syncs at 1000: tick zero at 500.
    const Step steps[] = {
        {"sync", 10, 1000, 500.0, 0.0, 0.0},
        // err 300: a hundredth of it.
        {"300 ms late", 11, 1350, 503.0, 30.0, 1.0},
        // err 297.
        {"still late", 12, 1400, 505.97, 56.7, 1.0},
        // err -155.97: half of it.
        {"early", 13, 1000, 427.985, 66.627, 1.0},
        {"old tick changes nothing", 12, 5000, 427.985, 66.627, 1.0},
        {"same tick changes nothing", 13, 100, 427.985, 66.627, 1.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.observe_tick(s.tick, s.now);
        EXPECT_NEAR(clock.tick_zero_ms(), s.tick_zero, 1e-9);
        EXPECT_NEAR(clock.jitter_ms(), s.jitter, 1e-9);
        EXPECT_EQ(clock.tick_gap(), s.gap);
    }
    EXPECT_EQ(clock.clock_tick(), 13u);
}

TEST(RenderClock, LateBurstMovesThreeMsAndEarlyOneMovesHalf) {
    RenderClock clock;
    clock.set_tick_rate(20);
    feed_on_time(clock, 1, 20, 0, 50);
    ASSERT_DOUBLE_EQ(clock.tick_zero_ms(), 0.0);
    // Tick 21 arrives 300 ms late: a hundredth of the error.
    clock.observe_tick(21, 21 * 50 + 300);
    EXPECT_DOUBLE_EQ(clock.tick_zero_ms(), 3.0);
    // Tick 22 also 300 ms late: the error is now 297.
    clock.observe_tick(22, 22 * 50 + 300);
    EXPECT_DOUBLE_EQ(clock.tick_zero_ms(), 3.0 + 2.97);

    RenderClock early;
    early.set_tick_rate(20);
    feed_on_time(early, 1, 20, 1000, 50);
    // Tick 30 arrives 300 ms before the estimate expects it.
    early.observe_tick(30, 1000 + 30 * 50 - 300);
    EXPECT_DOUBLE_EQ(early.tick_zero_ms(), 1000.0 - 150.0);
}

TEST(RenderClock, RateFollowsTheEstimateWithinFifteenPercent) {
    RenderClock clock;
    clock.set_tick_rate(20);
    // Ticks 1..100, all 400 ms late but consistent.
    feed_on_time(clock, 1, 100, 5400, 50);
    ASSERT_DOUBLE_EQ(clock.advance_render_tick(10'400), 96.0);

    // Tick 110 arrives 400 ms earlier than the estimate expects: the
    // estimate moves 200 ms (4 ticks) ahead, the delay stays at 200 ms.
    clock.observe_tick(110, 10'500);
    ASSERT_DOUBLE_EQ(clock.tick_zero_ms(), 5200.0);
    ASSERT_DOUBLE_EQ(clock.wanted_delay_ms(), 200.0);
    // Target 102 against a render tick of 96 wants a factor of 1.6; 100 ms
    // at 1.15 advances 2.3 ticks.
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'500), 98.3);

    // Still more than half a second of ticks behind the target: capped again.
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'550), 98.3 + 1.15);
}

// Steps every millisecond while updates arrive with a growing delay: the
// render tick never goes back and never runs outside 85 % to 115 % of real
// time, and it does slow down to 85 % while the delay grows to 350 ms.
TEST(RenderClock, RunsBetween85And115Percent) {
    RenderClock clock;
    clock.set_tick_rate(20);
    feed_on_time(clock, 1, 100, 0, 50);
    double last = clock.advance_render_tick(5000);
    ASSERT_DOUBLE_EQ(last, 96.0);
    bool slowest_seen = false;
    std::uint64_t tick = 100;
    for (std::uint64_t now = 5001; now <= 9000; ++now) {
        const std::uint64_t extra = std::min<std::uint64_t>(400, (tick - 100) * 40);
        if (now >= (tick + 1) * 50 + extra) {
            ++tick;
            clock.note_latest_tick(tick, now);
            clock.observe_tick(tick, now);
        }
        const double next = clock.advance_render_tick(now);
        const double rate = (next - last) / 0.02;  // one ms is 0.02 ticks
        EXPECT_GE(rate, 0.85 - 1e-9) << now;
        EXPECT_LE(rate, 1.15 + 1e-9) << now;
        if (std::abs(rate - 0.85) < 1e-9) slowest_seen = true;
        last = next;
    }
    EXPECT_EQ(clock.wanted_delay_ms(), 350.0);
    EXPECT_TRUE(slowest_seen);
}

TEST(RenderClock, JumpsWhenMoreThanASecondOff) {
    RenderClock clock;
    clock.set_tick_rate(20);
    feed_on_time(clock, 1, 100, 0, 50);
    ASSERT_DOUBLE_EQ(clock.advance_render_tick(5000), 96.0);
    // The server's tick jumps ahead by 100 ticks.
    clock.observe_tick(200, 5050);
    const double target = (5100.0 - clock.tick_zero_ms() - clock.wanted_delay_ms()) * 20 / 1000;
    ASSERT_GT(target - 96.0, 20.0);
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(5100), target);
}

TEST(RenderClock, FloorHoldsUntilTheSyncedClockCatchesUp) {
    RenderClock clock;
    clock.set_tick_rate(20);
    clock.set_latest_tick(100, 10'000);
    // Unsynced: 200 ms behind the newest tick received.
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'100), 98.0);
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'200), 100.0);
    EXPECT_FALSE(clock.running());

    // The first update syncs the clock at tick 100, received at 10250:
    // the synced render tick starts at 96, below the floor.
    clock.note_latest_tick(100, 10'250);
    clock.observe_tick(100, 10'250);
    EXPECT_DOUBLE_EQ(clock.advance_render_tick(10'250), 100.0);
    EXPECT_DOUBLE_EQ(clock.render_tick(), 96.0);
    // The floor holds at 100 until the render tick passes it, then follows.
    bool passed = false;
    for (std::uint64_t now = 10'251; now <= 10'750; ++now) {
        const double floor = clock.advance_render_tick(now);
        EXPECT_DOUBLE_EQ(floor, std::max(100.0, clock.render_tick())) << now;
        if (clock.render_tick() > 100.0) passed = true;
    }
    EXPECT_TRUE(passed);
}

} // namespace
} // namespace ravo
