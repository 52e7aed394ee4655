#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravo::swarm {

// Random think time in a load test's script: "pause A-B" waits a uniformly
// random whole number of milliseconds from A to B (0 <= A <= B <= 600000).
// Each session's draws come from the seed and the session's index alone, so
// the same seed gives every session the same pauses again. The range form is
// the load tester's: a session's script has each of them replaced by a plain
// "pause N", which the client's command step carries out.
class ThinkTime {
public:
    ThinkTime() = default;
    // Raises std::runtime_error "pause A-B: ..." for a range it refuses
    // (any "pause " command whose argument has a '-').
    ThinkTime(const std::vector<std::string>& commands, std::uint64_t seed);

    // Whether the script has a range; without one every session runs the
    // script as it is.
    bool has_ranges() const noexcept { return !ranges_.empty(); }
    // Session `index`'s script, in `out` (its capacity reused).
    void script_for(const std::vector<std::string>& commands, std::uint64_t index,
                    std::vector<std::string>& out) const;

private:
    struct Range {
        std::size_t command;  // its position in the script
        std::uint32_t low;
        std::uint32_t high;
    };
    std::vector<Range> ranges_;
    std::uint64_t seed_ = 0;
};

} // namespace ravo::swarm
