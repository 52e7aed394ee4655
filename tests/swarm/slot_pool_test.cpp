#include <gtest/gtest.h>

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

} // namespace
} // namespace ravo::swarm
