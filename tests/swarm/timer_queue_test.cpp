/*
 * Exercises TimerQueue, which keeps one deadline for each slot and hands out the slots that are
 * due. schedule sets, moves or cancels a deadline, and pop_due yields one due slot per call until
 * it returns false. The first test follows a few moves by hand, the second compares many random
 * ones with a plain array.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "swarm/timer_queue.hpp"

namespace ravo::swarm {
namespace {

// Empties the queue of what is due at now, in the order it comes out.
std::vector<std::size_t> due_at(TimerQueue& timers, std::uint64_t now) {
    std::vector<std::size_t> slots;
    std::size_t slot = 0;
    while (timers.pop_due(now, slot)) slots.push_back(slot);
    return slots;
}

TEST(TimerQueueTest, EarliestFirstAndMovedDeadlinesCountOnce) {
    TimerQueue timers(4);
    timers.schedule(0, 30);
    timers.schedule(1, 10);
    timers.schedule(2, 20);
    timers.schedule(2, 50);  // moved later: the entry at 20 is stale
    timers.schedule(3, 40);
    timers.schedule(3, TimerQueue::none);  // cancelled
    EXPECT_EQ(timers.next(), 10u);
    EXPECT_EQ(due_at(timers, 25), (std::vector<std::size_t>{1}));
    // Slot 3 would have been due at 40 but was cancelled, so only slot 0 comes up.
    EXPECT_EQ(due_at(timers, 45), (std::vector<std::size_t>{0}));
    EXPECT_EQ(timers.next(), 50u);
    EXPECT_EQ(due_at(timers, 60), (std::vector<std::size_t>{2}));
    EXPECT_EQ(timers.next(), TimerQueue::none);
}

// Against a plain model: after random moves, every slot comes up exactly at
// its last deadline, in time order.
TEST(TimerQueueTest, AgreesWithAPlainModel) {
    constexpr std::size_t slots = 50;
    std::mt19937 random(3);
    TimerQueue timers(slots);
    std::vector<std::uint64_t> model(slots, TimerQueue::none);
    std::uint64_t now = 0;
    for (int round = 0; round < 2000; ++round) {
        const std::size_t slot = random() % slots;
        // About one call in seven cancels; the others set a deadline 0 to 99 ahead, so many are
        // moved before they fall due.
        const std::uint64_t due = random() % 7 == 0 ? TimerQueue::none : now + random() % 100;
        timers.schedule(slot, due);
        model[slot] = due;
        now += random() % 5;
        std::size_t popped = 0;
        std::uint64_t last = 0;
        while (timers.pop_due(now, popped)) {
            ASSERT_LE(model[popped], now);
            ASSERT_GE(model[popped], last);
            last = model[popped];
            model[popped] = TimerQueue::none;
        }
        // After draining, nothing due may be left behind.
        for (std::size_t i = 0; i < slots; ++i) ASSERT_TRUE(model[i] == TimerQueue::none || model[i] > now);
    }
}

} // namespace
} // namespace ravo::swarm
