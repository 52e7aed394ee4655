/*
 * Binds the load profile options to a SwarmOptions and checks them as a whole. Parsing comes
 * first: describe_profile registers a callback per option, which stores the value and then notes
 * the option's name in profile_given. Once the command line is read, check_profile uses those
 * names, not the values, to tell which options were given, because a default looks the same as a
 * value typed by hand. It also settles a missing seed and builds the profile to test the segment,
 * so it has to run after parsing and before the seed is used.
 */
#include "swarm/options/profile_options.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include "shared/cli/command_line.hpp"
#include "shared/text/parse_number.hpp"
#include "swarm/options/option_value.hpp"
#include "swarm/options/swarm_options.hpp"

namespace ravo::swarm {

namespace {

constexpr std::uint64_t max_duration_ms = 3600000;
constexpr std::size_t max_stages = 100;
constexpr std::uint32_t max_target = 100000;

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw std::runtime_error(name + ": " + why);
}

// Splits at commas, and each piece at its first colon, so 30s:100,1m:0 becomes {30000, 100} and
// {60000, 0}. An empty piece has no colon and is refused, which covers an empty value and a
// trailing comma. Every refusal raises the same text with the whole value in it.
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
        // The count is tested before the push, so the 100th stage is accepted and a 101st piece is
        // refused.
        if (colon == std::string::npos || stages.size() == max_stages) {
            throw std::runtime_error(why);
        }
        Stage stage;
        try {
            stage.duration_ms = parse_duration_ms(piece.substr(0, colon));
            stage.target = parse_number(piece.substr(colon + 1), 0, max_target);
        } catch (const std::runtime_error&) {
            throw std::runtime_error(why);
        }
        stages.push_back(stage);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A profile whose targets are all 0 would have no slot to run a session in.
    if (std::none_of(stages.begin(), stages.end(),
                     [](const Stage& stage) { return stage.target > 0; })) {
        throw std::runtime_error(why);
    }
    return stages;
}

// Stores R and the period it counts over: 60/m gives arrival_rate 60 and arrival_period_ms 60000
// and is not reduced to 1/s. R is at least 1, so load_profile can read an arrival_rate of 0 as no
// arrival profile.
void parse_rate(const std::string& value, SwarmOptions& options) {
    const std::size_t slash = value.find('/');
    const std::string unit = slash == std::string::npos ? "" : value.substr(slash + 1);
    try {
        // This throw is caught just below, so a wrong or absent unit and a bad R end in the same
        // message.
        if (unit != "s" && unit != "m") throw std::runtime_error("unit");
        options.arrival_rate = parse_number(value.substr(0, slash), 1, 100000);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("sessions per second or per minute, R/s or R/m with R from 1 to 100000, not '" +
                                 value + "'");
    }
    options.arrival_period_ms = unit == "s" ? 1000 : 60000;
}

bool given(const SwarmOptions& options, const char* name) {
    return std::find(options.profile_given.begin(), options.profile_given.end(), name) !=
           options.profile_given.end();
}

// The first of `others` that was given, or null.
const char* first_given(const SwarmOptions& options, std::initializer_list<const char*> others) {
    // The order of the list decides which name is reported, not the order on the command line.
    for (const char* other : others) {
        if (given(options, other)) return other;
    }
    return nullptr;
}

} // namespace

// Reads the leading digits and takes the rest as the unit, so 1.5s has the unit .5s and is
// refused. 0s is valid here and gives 0; a caller that needs more, such as --arrival-duration,
// tests for it.
std::uint64_t parse_duration_ms(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string unit = text.substr(digits);
    std::uint64_t scale = 0;
    if (unit == "ms") scale = 1;
    if (unit == "s") scale = 1000;
    if (unit == "m") scale = 60000;
    if (unit == "h") scale = 3600000;
    // Starts above the limit so that a number parse_number refuses fails the range test below,
    // whatever the unit.
    std::uint64_t amount = max_duration_ms + 1;
    try {
        amount = parse_number(text.substr(0, digits), 0, max_duration_ms);
    } catch (const std::runtime_error&) {
    }
    // Dividing the limit bounds the amount before it is multiplied: for m the bound is 3600000 /
    // 60000 = 60, so 60m passes and 61m does not. The scale test comes first and keeps the
    // division from a zero divisor.
    if (scale == 0 || digits == 0 || amount > max_duration_ms / scale) {
        throw std::runtime_error("a duration like 500ms, 30s, 2m or 1h (at most 1h), not '" +
                                 text + "'");
    }
    return amount * scale;
}

// The callbacks hold references into `options`, so it must stay in place for as long as `line` may
// call them.
void describe_profile(cli::CommandLine& line, SwarmOptions& options) {
    using cli::Completion;
    // Each option takes its value with `take` and is noted as given.
    const auto option = [&line, &options](const char* name, const char* kind, const char* help, const char* shown,
                                          std::function<void(const std::string&)> take, Completion completion = {}) {
        line.value(
            name, kind, help, shown,
            [&options, name, take = std::move(take)](const std::string& value) {
                // `take` throws on a bad value, so a refused option is not noted; a repeated one
                // is noted once.
                take(value);
                if (!given(options, name)) options.profile_given.push_back(name);
            },
            std::move(completion));
    };
    const auto number = [&option](const char* name, const char* help, const char* shown, std::uint32_t& target,
                                  std::uint32_t min, std::uint32_t max) {
        option(name, "N", help, shown,
               [&target, min, max](const std::string& value) { target = option_number(value, min, max); });
    };
    number("--sessions", "sessions of the whole test, 1-100000", "1", options.sessions, 1, 100000);
    option("--ramp-per-second", "R", "sessions started per second, 1-100000", "1000",
           [&options](const std::string& value) { options.ramp_per_second = option_number(value, 1, 100000); });
    number("--duration-ms", "how long each session stays active, 0-3600000", "4000", options.duration_ms, 0,
           3600000);
    option("--stages", "D:N,D:N,...",
           "instead of --sessions: the sessions running follow straight lines from 0 to each target N over its "
           "duration D (500ms, 30s, 2m, 1h); ended sessions are replaced, the newest end first when the target "
           "falls, all at the end",
           "off", [&options](const std::string& value) { options.stages = parse_stages(value); });
    option("--iterations", "K", "with --stages: sessions per slot, 1-1000000", "no limit",
           [&options](const std::string& value) { options.iterations = option_number(value, 1, 1000000); });
    option("--arrival-rate", "R/s|R/m",
           "instead of --sessions: a new session R times a second (or minute), whatever the server's speed; with "
           "--max-sessions and --arrival-duration",
           "off", [&options](const std::string& value) { parse_rate(value, options); },
           Completion::of({"10/s", "100/s", "60/m"}));
    option("--max-sessions", "M",
           "sessions running at most; an arrival finding all M busy is dropped and counted, 1-100000", "",
           [&options](const std::string& value) { options.max_sessions = option_number(value, 1, 100000); });
    option(
        "--arrival-duration", "D", "how long sessions arrive (500ms, 30s, 2m, 1h)", "",
        [&options](const std::string& value) {
            options.arrival_duration_ms = parse_duration_ms(value);
            if (options.arrival_duration_ms == 0) {
                throw std::runtime_error("a duration above 0, not '" + value + "'");
            }
        },
        Completion::of({"30s", "1m", "5m"}));
    option("--seed", "S", "seed of the \"pause A-B\" draws, 0-4294967295", "random",
           [&options](const std::string& value) { options.seed = option_number(value, 0, 4294967295U); });
}

// Rejects mixtures first, then incomplete sets, so that load_profile below meets the options of a
// single profile. --duration-ms is in no conflict list and may go with each of them.
void check_profile(SwarmOptions& options) {
    const auto conflict = [&](const char* name, std::initializer_list<const char*> others) {
        if (!given(options, name)) return;
        if (const char* other = first_given(options, others)) {
            refuse(name, std::string("not together with ") + other +
                             " (one load profile: --sessions with --ramp-per-second, --stages, "
                             "or --arrival-rate with --max-sessions)");
        }
    };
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
    // The draw is stored in `options`, where the think time built afterwards reads it.
    if (!given(options, "--seed")) {
        options.seed = std::random_device{}();
    }

    const LoadProfile profile = options.load_profile();
    // Indexes start at 0, so with 1 session segment 0/2 holds session 0 and segment 1/2 is
    // refused, since 1 >= 1.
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
