#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace ravo::swarm {

// One stage of a staged profile: over `duration_ms` the number of running
// sessions moves in a straight line from the previous stage's target (0
// before the first stage) to `target`.
struct Stage {
    std::uint64_t duration_ms = 0;
    std::uint64_t target = 0;

    bool operator==(const Stage&) const = default;
};

// How the sessions of a whole test come and go, on a clock that starts at 0
// with the test:
// - ramp (the simple form): session k starts at k * 1000 / per_second ms,
//   `sessions` in all, each once;
// - staged: the sessions running follow the stages' lines; a session that
//   ends while the target is above the running count is replaced, and
//   when the target falls the newest sessions are ended; at the end of the
//   last stage every session is ended;
// - arrivals (an open model): arrival k comes at k * period_ms / rate ms for
//   `duration_ms`, and starts a session when one of `max_sessions` slots is
//   free; otherwise it is dropped.
class LoadProfile {
public:
    enum class Kind { ramp, staged, arrivals };
    static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

    static LoadProfile ramp(std::uint64_t sessions, std::uint64_t per_second);
    static LoadProfile staged(std::vector<Stage> stages);
    static LoadProfile arrivals(std::uint64_t rate, std::uint64_t period_ms,
                                std::uint64_t duration_ms, std::uint64_t max_sessions);

    Kind kind() const noexcept { return kind_; }
    const std::vector<Stage>& stages() const noexcept { return stages_; }
    // Staged: the sessions that should be running at `t` (0 from the end of
    // the last stage on). The others: 0.
    std::uint64_t target_at(std::uint64_t t) const noexcept;
    // The session slots of the whole test: the sessions (ramp), the highest
    // target (staged) or max_sessions (arrivals). A slot runs one session at
    // a time.
    std::uint64_t slots() const noexcept { return slots_; }
    // Ramp and arrivals: how many arrivals the test has, and when arrival k
    // comes. Staged: 0.
    std::uint64_t arrivals() const noexcept { return arrivals_; }
    std::uint64_t arrival_ms(std::uint64_t k) const noexcept { return k * period_ms_ / rate_; }
    // When the profile has nothing more to start: the end of the last stage,
    // or the last arrival.
    std::uint64_t end_ms() const noexcept;

private:
    Kind kind_ = Kind::ramp;
    std::vector<Stage> stages_;
    std::uint64_t rate_ = 1;
    std::uint64_t period_ms_ = 1000;
    std::uint64_t arrivals_ = 0;
    std::uint64_t slots_ = 0;
};

// Part `part` of `parts` of a profile: N parts (the segments of a test on N
// machines, and within one process its threads) together are the whole
// test exactly. A part runs the arrivals part, part + parts, ... and the
// slots numbered likewise, and its target is
// floor((target + parts - 1 - part) / parts), so that the parts' targets
// add up to the whole one at every moment. Part i of N split again into M
// parts gives part i + N * j of N * M.
class ProfileShare {
public:
    ProfileShare(const LoadProfile& whole, std::uint64_t part, std::uint64_t parts);

    const LoadProfile& whole() const noexcept { return *whole_; }
    std::uint64_t part() const noexcept { return part_; }
    std::uint64_t parts() const noexcept { return parts_; }

    // This part's share of `count` things numbered 0, 1, ... of the whole.
    std::uint64_t share_of(std::uint64_t count) const noexcept {
        return (count + parts_ - 1 - part_) / parts_;
    }
    std::uint64_t target_at(std::uint64_t t) const noexcept {
        return share_of(whole_->target_at(t));
    }
    // The first moment after `t` at which target_at differs from
    // target_at(t); LoadProfile::never when it does not change again.
    std::uint64_t next_change_ms(std::uint64_t t) const noexcept;
    std::uint64_t slots() const noexcept { return share_of(whole_->slots()); }
    // The whole test's number of this part's slot `local`.
    std::uint64_t slot_number(std::uint64_t local) const noexcept {
        return part_ + parts_ * local;
    }
    std::uint64_t arrivals() const noexcept { return share_of(whole_->arrivals()); }
    // When this part's arrival `m` comes.
    std::uint64_t arrival_ms(std::uint64_t m) const noexcept {
        return whole_->arrival_ms(part_ + parts_ * m);
    }
    // The whole test's number of this part's session `m` (its m-th arrival,
    // or its m-th start when staged): unique in the whole test.
    std::uint64_t session_index(std::uint64_t m) const noexcept { return part_ + parts_ * m; }

private:
    const LoadProfile* whole_;
    std::uint64_t part_;
    std::uint64_t parts_;
};

} // namespace ravo::swarm
