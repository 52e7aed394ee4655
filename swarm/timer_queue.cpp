/*
 * Deadlines live in due_, and the heap may also hold outdated entries. Scheduling only pushes,
 * while next and pop_due first discard front entries that disagree with due_.
 */
#include "swarm/timer_queue.hpp"

#include <algorithm>

namespace ravo::swarm {

namespace {

// Standard heaps keep the largest element in front, so comparing with > puts the earliest due
// there.
struct Later {
    template <typename Entry>
    bool operator()(const Entry& a, const Entry& b) const noexcept {
        return a.due > b.due;
    }
};

} // namespace

void TimerQueue::schedule(std::size_t slot, std::uint64_t due) {
    if (due_[slot] == due) {
        return;
    }
    due_[slot] = due;
    if (due != none) {
        heap_.push_back(Entry{due, slot});
        std::push_heap(heap_.begin(), heap_.end(), Later{});
    }
}

void TimerQueue::drop_stale() {
    while (!heap_.empty() && due_[heap_.front().slot] != heap_.front().due) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        heap_.pop_back();
    }
}

std::uint64_t TimerQueue::next() {
    drop_stale();
    return heap_.empty() ? none : heap_.front().due;
}

bool TimerQueue::pop_due(std::uint64_t now, std::size_t& slot) {
    drop_stale();
    if (heap_.empty() || heap_.front().due > now) {
        return false;
    }
    slot = heap_.front().slot;
    // Clearing it makes a duplicate stale: after deadlines 5, 9, 5 the heap holds 5 twice.
    due_[slot] = none;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    return true;
}

} // namespace ravo::swarm
