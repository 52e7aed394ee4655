#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ravo::swarm {

// The deadlines of one event loop's sessions: at most one live deadline per
// slot, the earliest first. Moving a slot's deadline leaves the old entry in
// the heap, where it is skipped when it comes up.
class TimerQueue {
public:
    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

    explicit TimerQueue(std::size_t slots) : due_(slots, none) {}

    // Sets the slot's deadline (none: no deadline).
    void schedule(std::size_t slot, std::uint64_t due);
    // The earliest live deadline, or none.
    std::uint64_t next();
    // A slot whose deadline is at or before `now` (its deadline is cleared),
    // or false when none is due.
    bool pop_due(std::uint64_t now, std::size_t& slot);

private:
    struct Entry {
        std::uint64_t due;
        std::size_t slot;
    };
    void drop_stale();

    std::vector<std::uint64_t> due_;  // per slot; none = not queued
    std::vector<Entry> heap_;
};

} // namespace ravo::swarm
