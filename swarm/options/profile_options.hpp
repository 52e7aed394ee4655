#pragma once

#include <cstdint>
#include <string>

namespace ravo::cli {
class CommandLine;
} // namespace ravo::cli

namespace ravo::swarm {

struct SwarmOptions;

// Describes the options of the load profile, bound to `options`: the
// simple form (--sessions, --ramp-per-second, --duration-ms), --stages,
// --arrival-rate with --max-sessions and --arrival-duration, --iterations,
// and --seed. Each records its name in options.profile_given.
void describe_profile(cli::CommandLine& line, SwarmOptions& options);

// After every option: refuses options of different profiles together and
// options missing from one, and checks that the segment holds a slot.
void check_profile(SwarmOptions& options);

// "500ms", "30s", "2m" or "1h" as milliseconds, at most one hour. Raises
// std::runtime_error "a duration ..." for anything else.
std::uint64_t parse_duration_ms(const std::string& text);

} // namespace ravo::swarm
