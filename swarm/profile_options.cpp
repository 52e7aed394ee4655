/*
 * Reads the load profile's options in two steps. parse_profile_option handles one option at a
 * time, stores its value and notes its name in profile_given. check_profile runs after the last
 * option, because conflicts and missing companions can be judged only when the whole command line
 * is known. It goes by the noted names rather than by values, since a value may equal its default.
 * Refusals are std::runtime_error with the option's name in front.
 */
#include "swarm/profile_options.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "shared/text/parse_number.hpp"
#include "swarm/swarm_options.hpp"

namespace ravo::swarm {

namespace {

constexpr std::uint64_t max_duration_ms = 3600000;
constexpr std::size_t max_stages = 100;
constexpr std::uint32_t max_target = 100000;

// Being noreturn lets number() end in a catch block without a return value.
[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw std::runtime_error(name + ": " + why);
}

// Replaces the parser's own error with one that names the option and its range.
std::uint32_t number(const std::string& name, const std::string& value, std::uint32_t min,
                     std::uint32_t max) {
    try {
        return parse_number(value, min, max);
    } catch (const std::runtime_error&) {
        refuse(name, "a number from " + std::to_string(min) + " to " + std::to_string(max) +
                         " (digits only), not '" + value + "'");
    }
}

// Splits at commas, then each piece at its first colon: "30s:100,1m:0" gives {30000, 100} and
// {60000, 0}. An empty piece, as after a trailing comma, has no colon and is refused.
std::vector<Stage> parse_stages(const std::string& value) {
    const std::string why = "DURATION:TARGET,... (for example 30s:100,1m:100,30s:0; durations "
                            "in ms, s, m or h up to 1h, targets 0-100000, at most 100 stages, "
                            "one target above 0), not '" + value + "'";
    std::vector<Stage> stages;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string piece =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t colon = piece.find(':');
        // The count is tested before the push, so the hundredth stage is accepted and the next one
        // refused.
        if (colon == std::string::npos || stages.size() == max_stages) {
            refuse("--stages", why);
        }
        Stage stage;
        try {
            stage.duration_ms = parse_duration_ms(piece.substr(0, colon));
            stage.target = parse_number(piece.substr(colon + 1), 0, max_target);
        } catch (const std::runtime_error&) {
            refuse("--stages", why);
        }
        stages.push_back(stage);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // With no target above 0 the profile would have no session slots at all.
    if (std::none_of(stages.begin(), stages.end(),
                     [](const Stage& stage) { return stage.target > 0; })) {
        refuse("--stages", why);
    }
    return stages;
}

void parse_rate(const std::string& value, SwarmOptions& options) {
    const std::size_t slash = value.find('/');
    const std::string unit = slash == std::string::npos ? "" : value.substr(slash + 1);
    try {
        // Thrown only to reach the handler below, so that a bad unit and a bad number share one
        // message. A value without a slash has an empty unit and ends here too.
        if (unit != "s" && unit != "m") throw std::runtime_error("unit");
        options.arrival_rate = parse_number(value.substr(0, slash), 1, 100000);
    } catch (const std::runtime_error&) {
        refuse("--arrival-rate", "sessions per second or per minute, R/s or R/m with R from 1 to "
                                 "100000, not '" + value + "'");
    }
    // The rate stays a whole number over its period: "90/m" is 90 per 60000 ms, so arrivals come
    // at 0, 666, 1333 ms and so on, with no rounded rate per second to drift.
    options.arrival_period_ms = unit == "s" ? 1000 : 60000;
}

bool given(const SwarmOptions& options, const char* name) {
    return std::find(options.profile_given.begin(), options.profile_given.end(), name) !=
           options.profile_given.end();
}

// The first of `others` that was given, or null.
const char* first_given(const SwarmOptions& options, std::initializer_list<const char*> others) {
    for (const char* other : others) {
        if (given(options, other)) return other;
    }
    return nullptr;
}

} // namespace

// Takes leading digits and then exactly one unit, with nothing between or after them. Zero is
// accepted here; callers that need more than zero test for it themselves.
std::uint64_t parse_duration_ms(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string unit = text.substr(digits);
    std::uint64_t scale = 0;
    if (unit == "ms") scale = 1;
    if (unit == "s") scale = 1000;
    if (unit == "m") scale = 60000;
    if (unit == "h") scale = 3600000;
    // Starts above the limit, so that a number the parser refuses fails the range check below
    // whatever the unit.
    std::uint64_t amount = max_duration_ms + 1;
    try {
        amount = parse_number(text.substr(0, digits), 0, max_duration_ms);
    } catch (const std::runtime_error&) {
    }
    // The test for an unknown unit comes first because it guards the division. Comparing before
    // multiplying keeps the limit at one hour in each unit: for "m" it is 3600000 / 60000 = 60, so
    // "60m" passes and "61m" does not.
    if (scale == 0 || digits == 0 || amount > max_duration_ms / scale) {
        throw std::runtime_error("a duration like 500ms, 30s, 2m or 1h (at most 1h), not '" +
                                 text + "'");
    }
    return amount * scale;
}

// Returns false for a name that is not a profile option and leaves `options` untouched, so the
// caller can try it elsewhere. When an option is repeated the last value stands.
bool parse_profile_option(const std::string& name, const std::string& value,
                          SwarmOptions& options) {
    if (name == "--sessions") {
        options.sessions = number(name, value, 1, 100000);
    } else if (name == "--ramp-per-second") {
        options.ramp_per_second = number(name, value, 1, 100000);
    } else if (name == "--duration-ms") {
        options.duration_ms = number(name, value, 0, 3600000);
    } else if (name == "--stages") {
        options.stages = parse_stages(value);
    } else if (name == "--arrival-rate") {
        parse_rate(value, options);
    } else if (name == "--arrival-duration") {
        try {
            options.arrival_duration_ms = parse_duration_ms(value);
        } catch (const std::runtime_error& error) {
            refuse(name, error.what());
        }
        // A duration of 0 would give a test without arrivals.
        if (options.arrival_duration_ms == 0) refuse(name, "a duration above 0, not '" + value + "'");
    } else if (name == "--max-sessions") {
        options.max_sessions = number(name, value, 1, 100000);
    } else if (name == "--iterations") {
        options.iterations = number(name, value, 1, 1000000);
    } else if (name == "--seed") {
        options.seed = number(name, value, 0, 4294967295U);
    } else {
        return false;
    }
    // Reached only when the value was accepted; the name is kept once however often the option
    // appears.
    if (!given(options, name.c_str())) options.profile_given.push_back(name);
    return true;
}

// Expects all options, the segment's included, to be parsed already. May change `options`: it
// draws the seed when none was given.
void check_profile(SwarmOptions& options) {
    const auto conflict = [&](const char* name, std::initializer_list<const char*> others) {
        if (!given(options, name)) return;
        if (const char* other = first_given(options, others)) {
            refuse(name, std::string("not together with ") + other +
                             " (one load profile: --sessions with --ramp-per-second, --stages, "
                             "or --arrival-rate with --max-sessions)");
        }
    };
    // Each pair needs to stand in one list only, so --arrival-rate with --stages is caught here
    // and not repeated below. --duration-ms is in neither list, as it goes with the other forms
    // too.
    conflict("--stages", {"--sessions", "--ramp-per-second", "--arrival-rate", "--max-sessions",
                          "--arrival-duration"});
    conflict("--arrival-rate", {"--sessions", "--ramp-per-second", "--iterations"});
    if (given(options, "--arrival-rate")) {
        if (!given(options, "--max-sessions") || !given(options, "--arrival-duration")) {
            refuse("--arrival-rate", "needs --max-sessions (the sessions that may run at once) "
                                     "and --arrival-duration (how long sessions arrive)");
        }
    } else if (const char* alone = first_given(options, {"--max-sessions", "--arrival-duration"})) {
        refuse(alone, "only with --arrival-rate");
    }
    if (given(options, "--iterations") && !given(options, "--stages")) {
        refuse("--iterations", "only with --stages");
    }
    // Tests whether the option was given, not its value, so "--seed 0" is a fixed seed like the
    // others.
    if (!given(options, "--seed")) {
        options.seed = std::random_device{}();
    }

    // Built only after the conflicts are ruled out, so that its kind is unambiguous.
    const LoadProfile profile = options.load_profile();
    // Segment i takes slots i, i + count and so on, so it has work only when i is below the number
    // of slots. With 3 slots, segment 3 of 4 would stay empty.
    if (options.segment_index >= profile.slots()) {
        const std::string what =
            profile.kind() == LoadProfile::Kind::ramp     ? " sessions"
            : profile.kind() == LoadProfile::Kind::staged ? " session slots (the highest target)"
                                                          : " session slots (--max-sessions)";
        refuse("--segment", "segment " + std::to_string(options.segment_index) + " of " +
                                std::to_string(options.segment_count) + " holds none of the " +
                                std::to_string(profile.slots()) + what);
    }
}

} // namespace ravo::swarm
