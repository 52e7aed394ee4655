#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravo::swarm {

// The session slots of one event loop. A slot runs one session at a time
// and at most `iterations` sessions in all (0: no limit). A new session
// takes the lowest free slot, so that the slots (and their logins) in use
// stay the first ones. The running sessions are kept in start order, and
// the newest is the first to be ended when fewer are wanted. Sized once;
// nothing is allocated afterwards.
class SlotPool {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    SlotPool(std::size_t slots, std::uint64_t iterations);

    // Takes the lowest free slot with sessions left and counts it running,
    // the newest; none when every slot is busy or used up.
    std::size_t take();
    // The newest running slot, which stops counting as running (its
    // session is ending but still holds the slot); none when none runs.
    std::size_t retire_newest();
    // The slot's session is over: the slot is free again if it has
    // sessions left.
    void release(std::size_t slot);

    // Slots whose session runs and was not retired.
    std::size_t running() const noexcept { return running_; }
    // Slots free now and with sessions left.
    std::size_t free() const noexcept { return free_.size(); }
    // Slots busy (running or retired and not yet released).
    std::size_t busy() const noexcept { return busy_; }
    std::size_t size() const noexcept { return used_.size(); }

private:
    void unlink(std::size_t slot);

    std::uint64_t iterations_;
    std::vector<std::uint64_t> used_;     // sessions each slot has started
    std::vector<std::size_t> free_;       // a min-heap of free slots
    std::vector<std::size_t> newer_;      // start order: a list through the
    std::vector<std::size_t> older_;      //   running slots
    std::vector<bool> linked_;
    std::size_t newest_ = none;
    std::size_t running_ = 0;
    std::size_t busy_ = 0;
};

} // namespace ravo::swarm
