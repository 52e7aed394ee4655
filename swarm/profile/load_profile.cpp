/*
 * Turns the three forms of load into arithmetic on whole milliseconds. The factories fill in a
 * profile, target_at walks the stages to find the running target at a moment, and ProfileShare
 * cuts the result into parts. A scheduler can sleep until next_change_ms instead of polling,
 * because that function solves the same line equation backwards. Both walks carry the previous
 * stage's end and target along, so their rounding has to stay in step.
 */
#include "swarm/profile/load_profile.hpp"

#include <algorithm>
#include <utility>

namespace ravo::swarm {

namespace {

// Rounds up, so 70000 / 60000 gives 2. `b` must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

} // namespace

LoadProfile LoadProfile::ramp(std::uint64_t sessions, std::uint64_t per_second) {
    LoadProfile profile;
    profile.kind_ = Kind::ramp;
    profile.rate_ = per_second;
    profile.period_ms_ = 1000;
    profile.arrivals_ = sessions;
    // With as many slots as sessions, a start never waits for a free slot.
    profile.slots_ = sessions;
    return profile;
}

LoadProfile LoadProfile::staged(std::vector<Stage> stages) {
    LoadProfile profile;
    profile.kind_ = Kind::staged;
    profile.stages_ = std::move(stages);
    for (const Stage& stage : profile.stages_) {
        profile.slots_ = std::max(profile.slots_, stage.target);
    }
    return profile;
}

LoadProfile LoadProfile::arrivals(std::uint64_t rate, std::uint64_t period_ms,
                                  std::uint64_t duration_ms, std::uint64_t max_sessions) {
    LoadProfile profile;
    profile.kind_ = Kind::arrivals;
    profile.rate_ = rate;
    profile.period_ms_ = period_ms;
    // Arrival k comes within the duration when k * period / rate < duration.
    profile.arrivals_ = ceil_div(duration_ms * rate, period_ms);
    profile.slots_ = max_sessions;
    return profile;
}

std::uint64_t LoadProfile::target_at(std::uint64_t t) const noexcept {
    std::uint64_t from_ms = 0;
    std::uint64_t from = 0;
    for (const Stage& stage : stages_) {
        const std::uint64_t to_ms = from_ms + stage.duration_ms;
        // A stage of 0 ms never passes this test, so the divisions below cannot divide by zero;
        // its target still becomes the next `from`, which makes the target jump.
        if (t < to_ms) {
            // The line from `from` to the target, rounded toward `from`, so
            // that a ramp down takes as long as the same ramp up.
            const std::uint64_t into = t - from_ms;
            if (stage.target >= from) {
                // From 0 to 10 over 1000 ms, 250 ms in, gives 2; the way down from 10 gives 8. The
                // two branches keep the unsigned differences from wrapping.
                return from + (stage.target - from) * into / stage.duration_ms;
            }
            return from - (from - stage.target) * into / stage.duration_ms;
        }
        from_ms = to_ms;
        from = stage.target;
    }
    return 0;
}

std::uint64_t LoadProfile::end_ms() const noexcept {
    if (kind_ == Kind::staged) {
        std::uint64_t total = 0;
        for (const Stage& stage : stages_) total += stage.duration_ms;
        return total;
    }
    // Without arrivals, `arrivals_ - 1` would wrap.
    return arrivals_ == 0 ? 0 : arrival_ms(arrivals_ - 1);
}

// Keeps a pointer to `whole`, which must therefore outlive the share. `part` must be below
// `parts`, or share_of wraps.
ProfileShare::ProfileShare(const LoadProfile& whole, std::uint64_t part, std::uint64_t parts)
    : whole_(&whole), part_(part), parts_(parts) {}

std::uint64_t ProfileShare::next_change_ms(std::uint64_t t) const noexcept {
    const std::uint64_t now = target_at(t);
    std::uint64_t from_ms = 0;
    std::uint64_t from = 0;
    for (const Stage& stage : whole_->stages()) {
        const std::uint64_t to_ms = from_ms + stage.duration_ms;
        if (to_ms > t && stage.duration_ms > 0) {
            const std::uint64_t first = std::max(t + 1, from_ms);
            // Catches a change at the very next moment or at a stage's start, such as the jump
            // left by a stage of 0 ms.
            if (first < to_ms && target_at(first) != now) {
                return first;
            }
            // The whole target at which this part's share first differs
            // from `now`, and when the stage's line reaches it.
            std::uint64_t at = LoadProfile::never;
            if (stage.target > from) {
                // The share passes `now` when the whole target reaches parts * now + part + 1. For
                // part 0 of 2 at `now` 0 that is 1, which a line from 0 to 10 over 1000 ms reaches
                // at 100 ms.
                const std::uint64_t wanted = parts_ * now + 1 + part_;
                if (wanted <= stage.target) {
                    at = from_ms + ceil_div((wanted - from) * stage.duration_ms,
                                            stage.target - from);
                }
            } else if (stage.target < from && parts_ * now >= parts_ - part_) {
                const std::uint64_t wanted = parts_ * now - parts_ + part_;
                // Part 1 of 2 with a share of 2 drops to 1 once the whole target is down to 3.
                if (wanted >= stage.target) {
                    at = from_ms + ceil_div((from - wanted) * stage.duration_ms,
                                            from - stage.target);
                }
            }
            if (at < to_ms) {
                return std::max(at, first);
            }
        }
        from_ms = to_ms;
        from = stage.target;
    }
    // After the last stage the target is 0, so a share still above 0 changes at the end.
    return now != 0 ? std::max(t + 1, from_ms) : LoadProfile::never;
}

} // namespace ravo::swarm
