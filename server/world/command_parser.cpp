/*
 * Turns one line of command text into a ParsedCommand. The first word picks the command, the rest
 * is split at single spaces, and strict number parsers check each argument. A known command with
 * bad arguments comes back as a usage error carrying its expected form, while an unknown word
 * leaves the command as default-constructed.
 */
#include "server/world/command_parser.hpp"

#include <limits>
#include <vector>

namespace ravo::server {
namespace {

// Neighbouring or trailing spaces yield empty parts, which the number parsers refuse, so "ping "
// is a usage error. The parts point into `text` and must not outlive it.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Accepts decimal digits alone, with no sign or spaces, and writes `out` only on success. `max`
// must be at least 9, or max - digit would wrap.
bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never overflows. With max 600000 and value 60000,
        // digit 0 passes (60000 is the bound), but digit 1 lowers the bound to 59999 and fails.
        if (value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool parse_signed32(std::string_view text, std::int32_t& out) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    // The negative range reaches one further, so -2147483648 is accepted; it is negated in 64 bits
    // because its magnitude does not fit an int32.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (!parse_unsigned(text, limit, magnitude)) {
        return false;
    }
    out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
    return true;
}

bool parse_hex64(std::string_view text, std::uint64_t& out) {
    // The prefix plus 1 to 16 digits: more would shift the high bits out of the 64-bit value.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : text.substr(2)) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    out = value;
    return true;
}

// Entity 0 is refused, though `out` has been set to 0 by then.
bool parse_entity(std::string_view text, std::uint64_t& out) {
    return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max(), out) && out != 0;
}

// Starts from a fresh command, so arguments parsed before the error are not passed on.
ParsedCommand usage(CommandKind kind, std::string form) {
    ParsedCommand command;
    command.kind = kind;
    command.usage_error = true;
    command.usage = std::move(form);
    return command;
}

} // namespace

ParsedCommand parse_command(std::string_view text) {
    ParsedCommand command;
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    // Kept apart from rest.empty(), so that "who" and "who " differ: the trailing space counts as
    // an argument.
    const bool has_rest = space != std::string_view::npos;
    const std::vector<std::string_view> args = has_rest ? split_spaces(rest) : std::vector<std::string_view>{};

    if (word == "ping") {
        command.kind = CommandKind::ping;
        if (has_rest) {
            std::uint64_t rtt = 0;
            if (args.size() != 1 || !parse_unsigned(args[0], 600000, rtt)) {
                return usage(CommandKind::ping, "ping [MILLISECONDS]");
            }
            command.has_rtt = true;
            command.rtt_ms = static_cast<std::uint32_t>(rtt);
        }
    } else if (word == "who") {
        command.kind = CommandKind::who;
        if (has_rest) {
            return usage(CommandKind::who, "who");
        }
    } else if (word == "say") {
        command.kind = CommandKind::say;
        if (rest.empty()) {
            return usage(CommandKind::say, "say TEXT");
        }
        // Takes the raw rest instead of the split parts, which keeps the spaces inside the
        // message.
        command.text = std::string(rest);
    } else if (word == "vehicle-take" || word == "vehicle-release") {
        command.kind = word == "vehicle-take" ? CommandKind::vehicle_take : CommandKind::vehicle_release;
        // The count is checked first, as short-circuiting is what keeps args[0] in bounds; the
        // commands below rely on the same order.
        if (args.size() != 1 || !parse_entity(args[0], command.entity)) {
            return usage(command.kind, std::string(word) + " ENTITY");
        }
    } else if (word == "vehicle-model") {
        command.kind = CommandKind::vehicle_model;
        if (args.size() != 2 || !parse_entity(args[0], command.entity) ||
            !parse_hex64(args[1], command.model_key)) {
            return usage(command.kind, "vehicle-model ENTITY 0xMODELKEY");
        }
    } else if (word == "vehicle-damage") {
        command.kind = CommandKind::vehicle_damage;
        // The fifth argument is optional but must be exactly "wrecked"; any other word there fails
        // the count test below.
        const bool wrecked = args.size() == 5 && args[4] == "wrecked";
        if ((args.size() != 4 && !wrecked) || !parse_entity(args[0], command.entity) ||
            !parse_signed32(args[1], command.condition[0]) ||
            !parse_signed32(args[2], command.condition[1]) ||
            !parse_signed32(args[3], command.condition[2])) {
            return usage(command.kind, "vehicle-damage ENTITY A B C [wrecked]");
        }
        command.wrecked = wrecked;
    }
    return command;
}

} // namespace ravo::server
