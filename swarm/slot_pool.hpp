#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravo::swarm {

// The session slots of one event loop. A slot runs one session at a time
// and at most `iterations` sessions in all (0: no limit). A new session
// takes the lowest free slot, so that the slots (and their logins) in use
// stay the first ones. The running sessions are kept in start order, and
// the newest is the first to be ended when fewer are wanted. A slot whose
// session failed before it joined rests before it is taken again, for a
// back-off that doubles with each such failure in a row (from 100 ms to
// 3200 ms, each drawn between half of it and all of it), so that sessions
// failing at once against a server that is down or refusing do not start
// again at every pass. Sized once; nothing is allocated afterwards.
class SlotPool {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    static constexpr std::uint64_t never = static_cast<std::uint64_t>(-1);
    static constexpr std::uint64_t first_backoff_ms = 100;
    static constexpr std::uint64_t max_backoff_ms = 3200;

    // `seed`: of the back-off's draws.
    SlotPool(std::size_t slots, std::uint64_t iterations, std::uint64_t seed = 1);

    // Takes the lowest free slot with sessions left and counts it running,
    // the newest; none when every slot is busy or used up.
    std::size_t take();
    // The newest running slot, which stops counting as running (its
    // session is ending but still holds the slot); none when none runs.
    std::size_t retire_newest();
    // The slot's session is over: the slot is free again if it has
    // sessions left. A session that joined ends the slot's run of failures.
    void release(std::size_t slot);
    // The slot's session failed before it joined: as release, but the slot
    // rests until `now` plus its back-off; returns when it is free again.
    std::uint64_t release_failed(std::size_t slot, std::uint64_t now);
    // The slots whose rest is over at `now` are free again.
    void wake(std::uint64_t now);
    // When the next resting slot is free again (never: none rests).
    std::uint64_t next_wake() const noexcept;

    // Slots whose session runs and was not retired.
    std::size_t running() const noexcept { return running_; }
    // Slots free now and with sessions left.
    std::size_t free() const noexcept { return free_.size(); }
    // Slots busy (running or retired and not yet released).
    std::size_t busy() const noexcept { return busy_; }
    std::size_t size() const noexcept { return used_.size(); }
    // Slots resting after a failure, with sessions left.
    std::size_t resting() const noexcept { return resting_.size(); }

private:
    struct Rest {
        std::uint64_t until;
        std::size_t slot;
    };
    void unlink(std::size_t slot);
    bool has_sessions_left(std::size_t slot) const noexcept;
    void make_free(std::size_t slot);

    std::uint64_t iterations_;
    std::vector<std::uint64_t> used_;     // sessions each slot has started
    std::vector<std::size_t> free_;       // a min-heap of free slots
    std::vector<std::size_t> newer_;      // start order: a list through the
    std::vector<std::size_t> older_;      //   running slots
    std::vector<bool> linked_;
    std::vector<std::uint32_t> failures_;  // per slot: failures before joining in a row
    std::vector<Rest> resting_;            // a min-heap by the end of the rest
    std::uint64_t draws_;                  // the back-off's random state
    std::size_t newest_ = none;
    std::size_t running_ = 0;
    std::size_t busy_ = 0;
};

} // namespace ravo::swarm
