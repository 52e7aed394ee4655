#include "swarm/slot_pool.hpp"

#include <algorithm>
#include <functional>

namespace ravo::swarm {

SlotPool::SlotPool(std::size_t slots, std::uint64_t iterations)
    : iterations_(iterations),
      used_(slots, 0),
      newer_(slots, none),
      older_(slots, none),
      linked_(slots, false) {
    free_.reserve(slots);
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

void SlotPool::release(std::size_t slot) {
    unlink(slot);
    --busy_;
    if (iterations_ == 0 || used_[slot] < iterations_) {
        free_.push_back(slot);
        std::push_heap(free_.begin(), free_.end(), std::greater<>());
    }
}

} // namespace ravo::swarm
