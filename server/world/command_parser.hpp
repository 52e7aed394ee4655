#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::server {

enum class CommandKind {
    unknown,          // anything else
    ping,             // "ping" or "ping N" (N: the client's smoothed round trip in ms)
    who,              // "who"
    say,              // "say TEXT"
    vehicle_take,     // "vehicle-take ENTITY"
    vehicle_release,  // "vehicle-release ENTITY"
    vehicle_model,    // "vehicle-model ENTITY 0xMODELKEY"
    vehicle_damage,   // "vehicle-damage ENTITY A B C" or "... wrecked"
};

struct ParsedCommand {
    CommandKind kind = CommandKind::unknown;
    bool usage_error = false;   // a known word with arguments it does not take
    std::string usage;          // the correct form, when usage_error
    std::uint64_t entity = 0;
    bool has_rtt = false;
    std::uint32_t rtt_ms = 0;
    std::string text;           // say
    std::uint64_t model_key = 0;
    std::int32_t condition[3] = {0, 0, 0};
    bool wrecked = false;
};

// Splits a command line into its word and arguments. Words are matched
// exactly (lower case); arguments are separated by single spaces.
ParsedCommand parse_command(std::string_view text);

} // namespace ravo::server
