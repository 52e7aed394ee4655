/*
 * Hands out session slots and takes them back, with a rest after failures. A slot moves from the
 * free heap through take to busy, and release or release_failed ends that; a failed slot waits in
 * the resting heap until wake moves it back. Running slots also form a linked list by start order,
 * which retire_newest shortens from the newest end while the slot stays busy. The caller supplies
 * the time and must call wake before take for rested slots to be found.
 */
#include "swarm/slot_pool.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace ravo::swarm {

namespace {

struct RestsLonger {
    template <typename Rest>
    bool operator()(const Rest& a, const Rest& b) const noexcept {
        // The standard heap functions keep the largest element in front, so the reversed
        // comparison puts the earliest end there.
        return a.until > b.until;
    }
};

// splitmix64: a well-mixed draw from a counter.
std::uint64_t next_draw(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

SlotPool::SlotPool(std::size_t slots, std::uint64_t iterations, std::uint64_t seed)
    : iterations_(iterations),
      used_(slots, 0),
      newer_(slots, none),
      older_(slots, none),
      linked_(slots, false),
      failures_(slots, 0),
      draws_(seed) {
    // A slot is in at most one of the two heaps, and only once, so this capacity is enough for
    // good.
    free_.reserve(slots);
    resting_.reserve(slots);
    // Ascending order is already a min-heap.
    for (std::size_t slot = 0; slot < slots; ++slot) free_.push_back(slot);
}

std::size_t SlotPool::take() {
    if (free_.empty()) {
        return none;
    }
    std::pop_heap(free_.begin(), free_.end(), std::greater<>());
    const std::size_t slot = free_.back();
    free_.pop_back();
    // Sessions are counted when they start, so a failed one uses up an iteration too.
    ++used_[slot];
    ++busy_;
    ++running_;
    linked_[slot] = true;
    older_[slot] = newest_;
    newer_[slot] = none;
    if (newest_ != none) newer_[newest_] = slot;
    newest_ = slot;
    return slot;
}

void SlotPool::unlink(std::size_t slot) {
    // A retired slot was unlinked already. Returning here keeps running_ from dropping twice when
    // it is released.
    if (!linked_[slot]) {
        return;
    }
    linked_[slot] = false;
    --running_;
    if (older_[slot] != none) newer_[older_[slot]] = newer_[slot];
    if (newer_[slot] != none) {
        older_[newer_[slot]] = older_[slot];
    } else {
        newest_ = older_[slot];
    }
    newer_[slot] = none;
    older_[slot] = none;
}

std::size_t SlotPool::retire_newest() {
    const std::size_t slot = newest_;
    if (slot != none) {
        unlink(slot);
    }
    return slot;
}

bool SlotPool::has_sessions_left(std::size_t slot) const noexcept {
    return iterations_ == 0 || used_[slot] < iterations_;
}

void SlotPool::make_free(std::size_t slot) {
    free_.push_back(slot);
    std::push_heap(free_.begin(), free_.end(), std::greater<>());
}

void SlotPool::release(std::size_t slot) {
    unlink(slot);
    --busy_;
    failures_[slot] = 0;
    if (has_sessions_left(slot)) {
        make_free(slot);
    }
}

std::uint64_t SlotPool::release_failed(std::size_t slot, std::uint64_t now) {
    unlink(slot);
    --busy_;
    // The cap at 5 gives 100 << 5 = 3200, the longest back-off, and keeps the shift small however
    // long the run of failures.
    const std::uint32_t doublings = std::min<std::uint32_t>(failures_[slot], 5);
    if (failures_[slot] < std::numeric_limits<std::uint32_t>::max()) ++failures_[slot];
    const std::uint64_t backoff = std::min(first_backoff_ms << doublings, max_backoff_ms);
    const std::uint64_t half = backoff / 2;
    // For a first failure backoff is 100 and half is 50, so the draw modulo 51 adds 0 to 50 and
    // the rest lasts 50 to 100 ms.
    const std::uint64_t until = now + half + next_draw(draws_) % (backoff - half + 1);
    if (!has_sessions_left(slot)) {
        // A used-up slot enters neither heap and is not handed out again.
        return never;
    }
    resting_.push_back(Rest{until, slot});
    std::push_heap(resting_.begin(), resting_.end(), RestsLonger{});
    return until;
}

void SlotPool::wake(std::uint64_t now) {
    while (!resting_.empty() && resting_.front().until <= now) {
        const std::size_t slot = resting_.front().slot;
        std::pop_heap(resting_.begin(), resting_.end(), RestsLonger{});
        resting_.pop_back();
        make_free(slot);
    }
}

std::uint64_t SlotPool::next_wake() const noexcept {
    return resting_.empty() ? never : resting_.front().until;
}

} // namespace ravo::swarm
