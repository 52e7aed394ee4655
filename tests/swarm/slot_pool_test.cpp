#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "swarm/slot_pool.hpp"

namespace ravo::swarm {
namespace {

TEST(SlotPoolTest, LowestFreeSlotFirstNewestEndedFirst) {
    SlotPool pool(4, 0);
    EXPECT_EQ(pool.take(), 0u);
    EXPECT_EQ(pool.take(), 1u);
    EXPECT_EQ(pool.take(), 2u);
    pool.release(1);  // its session ended by itself
    EXPECT_EQ(pool.running(), 2u);
    EXPECT_EQ(pool.take(), 1u);  // the lowest free slot again, now the newest
    EXPECT_EQ(pool.retire_newest(), 1u);
    EXPECT_EQ(pool.retire_newest(), 2u);
    EXPECT_EQ(pool.running(), 1u);
    EXPECT_EQ(pool.busy(), 3u);  // retired sessions hold their slots until over
    EXPECT_EQ(pool.take(), 3u);
    EXPECT_EQ(pool.take(), SlotPool::none);
    pool.release(2);
    pool.release(1);
    EXPECT_EQ(pool.take(), 1u);
    EXPECT_EQ(pool.retire_newest(), 1u);
    EXPECT_EQ(pool.retire_newest(), 3u);
    EXPECT_EQ(pool.retire_newest(), 0u);
    EXPECT_EQ(pool.retire_newest(), SlotPool::none);
}

TEST(SlotPoolTest, IterationsUseASlotUp) {
    SlotPool pool(2, 2);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(pool.take(), 0u);
        EXPECT_EQ(pool.take(), 1u);
        pool.release(0);
        pool.release(1);
    }
    EXPECT_EQ(pool.free(), 0u);
    EXPECT_EQ(pool.take(), SlotPool::none);
    EXPECT_EQ(pool.busy(), 0u);
}

TEST(SlotPoolTest, AFailureBeforeJoiningRestsTheSlotForADoublingJitteredBackOff) {
    // The k-th failure in a row rests the slot between half of its back-off
    // and all of it: 100, 200, 400, 800, 1600 ms, then 3200 ms from there on.
    struct Case {
        std::uint64_t low;
        std::uint64_t high;
    };
    const Case cases[] = {{50, 100},    {100, 200},   {200, 400},   {400, 800},
                          {800, 1600},  {1600, 3200}, {1600, 3200}, {1600, 3200}};
    for (std::uint64_t seed : {1ULL, 2ULL, 12345ULL}) {
        SlotPool pool(2, 0, seed);
        std::uint64_t now = 1000;
        std::set<std::uint64_t> rests;
        for (const Case& c : cases) {
            ASSERT_EQ(pool.take(), 0u);
            const std::uint64_t until = pool.release_failed(0, now);
            ASSERT_GE(until, now + c.low) << "seed " << seed;
            ASSERT_LE(until, now + c.high) << "seed " << seed;
            rests.insert(until - now);
            EXPECT_EQ(pool.resting(), 1u);
            EXPECT_EQ(pool.next_wake(), until);
            // Resting, the slot is not taken: the next new session takes
            // the other one.
            EXPECT_EQ(pool.take(), 1u);
            pool.release(1);
            pool.wake(until - 1);
            EXPECT_EQ(pool.resting(), 1u);
            pool.wake(until);
            EXPECT_EQ(pool.resting(), 0u);
            EXPECT_EQ(pool.next_wake(), SlotPool::never);
            EXPECT_EQ(pool.free(), 2u);
            now = until;
        }
        EXPECT_GT(rests.size(), 4u);  // drawn, not the same each time
        // A session that joined ends the run: the next failure rests the
        // first back-off again.
        ASSERT_EQ(pool.take(), 0u);
        pool.release(0);
        ASSERT_EQ(pool.take(), 0u);
        const std::uint64_t until = pool.release_failed(0, now);
        EXPECT_GE(until, now + 50);
        EXPECT_LE(until, now + 100);
    }
}

TEST(SlotPoolTest, ASlotUsedUpDoesNotRest) {
    SlotPool pool(1, 1);
    ASSERT_EQ(pool.take(), 0u);
    EXPECT_EQ(pool.release_failed(0, 10), SlotPool::never);
    EXPECT_EQ(pool.resting(), 0u);
    EXPECT_EQ(pool.busy(), 0u);
    EXPECT_EQ(pool.running(), 0u);
    pool.wake(100000);
    EXPECT_EQ(pool.take(), SlotPool::none);
}

} // namespace
} // namespace ravo::swarm
