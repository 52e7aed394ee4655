/*
 * Finds the "pause A-B" commands once, when the object is built, and then writes a script per
 * session with a drawn number in place of each range. Drawing starts afresh from the seed and the
 * index at each call, so sessions can be prepared in any order with the same result.
 */
#include "swarm/profile/think_time.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "shared/text/parse_number.hpp"

namespace ravo::swarm {

namespace {

constexpr std::string_view pause_prefix = "pause ";
constexpr std::uint32_t max_pause_ms = 600000;

// SplitMix64: a small generator whose sequence depends only on its seed.
std::uint64_t next_random(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform in low..high, without the bias of a plain remainder.
std::uint32_t draw(std::uint64_t& state, std::uint32_t low, std::uint32_t high) {
    const std::uint64_t span = std::uint64_t{high} - low + 1;
    // The largest multiple of `span` that fits; values from there up are drawn again, since they
    // would favour the low remainders. For 10 to 12 the span is 3 and the remainder 0 to 2 is
    // added to 10.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    std::uint64_t value = next_random(state);
    while (value >= limit) value = next_random(state);
    return low + static_cast<std::uint32_t>(value % span);
}

} // namespace

ThinkTime::ThinkTime(const std::vector<std::string>& commands, std::uint64_t seed) : seed_(seed) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string_view command = commands[i];
        if (!command.starts_with(pause_prefix)) continue;
        const std::string_view argument = command.substr(pause_prefix.size());
        const std::size_t dash = argument.find('-');
        // A plain "pause 500" is not a range and stays as it is.
        if (dash == std::string_view::npos) continue;
        Range range{i, 0, 0};
        try {
            range.low = parse_number(argument.substr(0, dash), 0, max_pause_ms);
            range.high = parse_number(argument.substr(dash + 1), 0, max_pause_ms);
        } catch (const std::runtime_error&) {
            // An inverted range makes the check below fail, so a bad number and A > B end in the
            // same message.
            range.high = 0;
            range.low = 1;
        }
        if (range.low > range.high) {
            throw std::runtime_error("pause A-B: milliseconds with 0 <= A <= B <= 600000, not '" +
                                     std::string(argument) + "'");
        }
        ranges_.push_back(range);
    }
}

// `commands` must be the list given to the constructor, because the ranges hold positions in it.
void ThinkTime::script_for(const std::vector<std::string>& commands, std::uint64_t index,
                           std::vector<std::string>& out) const {
    out.assign(commands.begin(), commands.end());
    std::uint64_t state = seed_;
    // Mixing the index in through one draw keeps neighbouring sessions'
    // sequences apart.
    state = next_random(state) ^ (index * 0xD1B54A32D192ED03ULL);
    // Draws follow script order, so adding a range changes the pauses of those after it.
    for (const Range& range : ranges_) {
        out[range.command] = "pause " + std::to_string(draw(state, range.low, range.high));
    }
}

} // namespace ravo::swarm
