/*
 * Walks the arguments two at a time and stores each value in an option record that starts from its
 * defaults. Numbers are range-checked as they are read, and names not handled here go to the
 * placeholder table before they are refused. Checks that span several options are left to the
 * caller, since a pair is judged without knowing what follows it. Pairs apply in order, so a
 * repeated plain option keeps its last value.
 */
#include "client/app/command_line.hpp"

#include <optional>
#include <stdexcept>

#include "client/app/login_inputs.hpp"
#include "client/app/placeholder_options.hpp"
#include "shared/text/parse_number.hpp"

namespace ravo {
namespace {

// The range 0 to 1 leaves "1" as the way to say true; words such as "yes" are not flags.
bool parse_flag(std::string_view text) {
    return parse_number(text, 0, 1) == 1;
}

} // namespace

void check_host_profile(std::string_view profile) {
    // Throws, so the checks after a call to it can rely on the condition having passed; front()
    // below needs the profile not to be empty.
    auto refuse = [] { throw std::runtime_error("--host-profile: 1..64 of a-z 0-9 . _ / -"); };
    if (profile.empty() || profile.size() > 64) refuse();
    for (char c : profile) {
        // Explicit ranges keep the test independent of the locale and shut out capitals and bytes
        // above 0x7F.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                       c == '/' || c == '-';
        if (!allowed) refuse();
    }
    char first = profile.front();
    // "a/b" passes, while "/a" and "-a" are refused here although each of their characters is
    // allowed.
    if (first == '.' || first == '-' || first == '/' || first == '_') refuse();
}

Options parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    net::TransportOptions& transport = options.transport_options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        // A name left without a value is noticed only when the loop reaches it, so an earlier bad
        // pair is reported first.
        if (i + 1 >= arguments.size()) throw std::runtime_error("missing value");
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--port") {
            options.port = parse_number(value, 1, 65535);
        } else if (name == "--vehicles") {
            options.vehicles = parse_flag(value);
        } else if (name == "--host-profile") {
            check_host_profile(value);
            options.host_profile = value;
        } else if (name == "--vehicle-drive") {
            // 0 leaves driving off, because the session run sets a drive speed only when this is
            // above 0.
            options.vehicle_drive = static_cast<float>(parse_number(value, 0, 80));
        } else if (name == "--duration-ms") {
            options.duration_ms = parse_number(value, 0, 3600000);
        } else if (name == "--repeat") {
            options.repeat = parse_number(value, 1, 1000);
        } else if (name == "--reload-ms") {
            options.reload_ms = parse_number(value, 1, 3600000);
        } else if (name == "--shared-world") {
            options.shared_world = parse_flag(value);
        } else if (name == "--host") {
            transport.host = value;
        } else if (name == "--transport") {
            transport.transport = value;
        } else if (name == "--pin") {
            transport.pin = value;
        } else if (name == "--token-file") {
            transport.token_file = value;
        } else if (name == "--query") {
            options.query = parse_flag(value);
        } else if (name == "--timeout-ms") {
            options.timeout_ms = parse_number(value, 100, 30000);
        } else if (name == "--login-stdin") {
            options.login_stdin = parse_flag(value);
        } else if (name == "--login") {
            options.login = value;
            check_login_option(options.login);
        } else if (name == "--login-file") {
            options.login_file = value;
        } else if (name == "--tls") {
            transport.tls = parse_flag(value);
        } else if (name == "--tls-pin") {
            transport.tls_pin = value;
            // A pin or a CA switches TLS on by itself, so --tls 1 need not be given as well.
            transport.tls = true;
        } else if (name == "--tls-ca") {
            transport.tls_ca = value;
            transport.tls = true;
        } else if (name == "--commands") {
            append_commands(value, options.commands);
        } else if (name == "--commands-file") {
            append_commands_file(value, options.commands);
        } else if (name == "--interactive") {
            options.interactive = parse_flag(value);
        } else if (name == "--adapter") {
            const std::optional<AdapterKind> kind = adapter_kind_named(value);
            if (!kind) {
                throw std::runtime_error("unknown adapter");
            }
            // The value was tested above, as reading an empty optional would be undefined.
            options.adapter = *kind;
        } else if (!read_placeholder_option(name, value, options)) {
            throw std::runtime_error("unknown client option");
        }
    }
    return options;
}

} // namespace ravo
