#include "server/server_options.hpp"

#include <stdexcept>

#include "server/capability.hpp"
#include "shared/protocol/limits.hpp"

namespace ravo::server {
namespace {

[[noreturn]] void fail(std::string_view name, std::string_view message) {
    throw std::runtime_error(std::string(name) + ": " + std::string(message));
}

bool parse_flag(std::string_view name, std::string_view value) {
    return parse_option_number(name, value, 0, 1) == 1;
}

std::vector<std::string> parse_host_list(std::string_view name, std::string_view value) {
    std::vector<std::string> hosts;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        const std::string_view item = value.substr(start, end - start);
        if (!is_host_profile(item)) {
            fail(name, "comma-separated host profiles of 1..64 of a-z 0-9 . _ / -");
        }
        hosts.emplace_back(item);
        start = end + 1;
    }
    return hosts;
}

} // namespace

std::uint32_t parse_option_number(std::string_view name, std::string_view text,
                                  std::uint32_t min, std::uint32_t max) {
    if (text.empty()) {
        fail(name, "invalid numeric argument");
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            fail(name, "invalid numeric argument");
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) {
            fail(name, "numeric argument out of range");
        }
    }
    if (value < min || value > max) {
        fail(name, "numeric argument outside limits (" + std::to_string(min) + " to " +
                       std::to_string(max) + ")");
    }
    return static_cast<std::uint32_t>(value);
}

bool is_host_profile(std::string_view profile) {
    if (profile.empty() || profile.size() > 64) {
        return false;
    }
    for (char c : profile) {
        const bool letter = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '_' && c != '/' && c != '-') {
            return false;
        }
    }
    const char first = profile.front();
    return first != '.' && first != '-' && first != '/' && first != '_';
}

ServerOptions parse_server_options(const std::vector<std::string>& args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& name = args[i];
        if (name == "--help" || name == "--version") {
            options.show_help = name == "--help";
            options.show_version = name == "--version";
            return options;
        }
        if (i + 1 >= args.size()) {
            throw std::runtime_error("missing value for " + name);
        }
        const std::string& value = args[i + 1];
        if (name == "--host") {
            if (value.empty()) {
                fail(name, "an IPv4 address is needed");
            }
            options.transport.host = value;
        } else if (name == "--port") {
            options.port = parse_option_number(name, value, 0, 65535);
        } else if (name == "--tick-rate") {
            options.tick_rate = parse_option_number(name, value, min_tick_rate, max_tick_rate);
        } else if (name == "--capacity") {
            options.capacity = parse_option_number(name, value, 1, 10000);
        } else if (name == "--data") {
            if (value.empty()) {
                fail(name, "a directory is needed");
            }
            options.data_dir = value;
        } else if (name == "--key-dir") {
            options.transport.key_dir = value;
        } else if (name == "--tls-cert") {
            options.transport.tls_cert = value;
        } else if (name == "--tls-key") {
            options.transport.tls_key = value;
        } else if (name == "--require-tls") {
            options.require_tls = parse_flag(name, value);
        } else if (name == "--allowed-hosts") {
            options.allowed_hosts = parse_host_list(name, value);
        } else if (name == "--require") {
            try {
                options.required_capabilities = parse_capability_list(value);
            } catch (const std::runtime_error& error) {
                fail(name, error.what());
            }
        } else if (name == "--bots") {
            options.bots = parse_option_number(name, value, 0, 1000);
        } else if (name == "--vehicles") {
            options.vehicles = parse_option_number(name, value, 0, 512);
        } else if (name == "--status-per-second") {
            options.status_per_second = parse_option_number(name, value, 1, 1000);
        } else if (name == "--duration-ms") {
            options.duration_ms = parse_option_number(name, value, 0, 0xFFFFFFFFu);
        } else if (name == "--events-per-second") {
            options.events_per_second = parse_option_number(name, value, 1, 100000);
        } else if (name == "--log-lines-per-second") {
            options.log_lines_per_second = parse_option_number(name, value, 1, 1000000);
        } else if (name == "--players-per-address") {
            options.players_per_address = parse_option_number(name, value, 1, 10000);
        } else if (name == "--unjoined-per-address") {
            options.unjoined_per_address =
                parse_option_number(name, value, 1, static_cast<std::uint32_t>(ConnectionLimits{}.unjoined));
        } else {
            throw std::runtime_error("unknown server option: " + name);
        }
    }
    if (!options.transport.tls_key.empty() && options.transport.tls_cert.empty()) {
        throw std::runtime_error("--tls-key needs --tls-cert");
    }
    if (!options.transport.tls_cert.empty() && options.transport.tls_key.empty()) {
        throw std::runtime_error("--tls-cert needs --tls-key");
    }
    if (!options.transport.key_dir.empty() && !options.transport.tls_cert.empty()) {
        throw std::runtime_error("choose --key-dir or --tls-cert/--tls-key, not both");
    }
    if (options.require_tls && !options.has_identity()) {
        throw std::runtime_error("--require-tls needs a TLS identity (--key-dir or --tls-cert/--tls-key)");
    }
    return options;
}

std::string server_usage() {
    return "usage: ravo-server [--name value]...\n"
           "       ravo-server --help | --version\n"
           "\n"
           "The reference server of the shared world. Writes one JSON event per line\n"
           "on standard output; SIGINT or SIGTERM stops it, SIGHUP reloads --data.\n"
           "\n"
           "options (default in brackets):\n"
           "  --host ADDRESS              listening IPv4 address [127.0.0.1]\n"
           "  --port 0-65535              listening port, 0 picks a free one [30120]\n"
           "  --tick-rate 10-120          world ticks per second [20]\n"
           "  --capacity 1-10000          players admitted at once [64]\n"
           "  --data DIR                  accounts and tokens for logins and commands [none]\n"
           "  --key-dir DIR               self-signed TLS identity, created once [none]\n"
           "  --tls-cert FILE             TLS certificate (chain), PEM, with --tls-key [none]\n"
           "  --tls-key FILE              its private key, unencrypted PEM [none]\n"
           "  --require-tls 0|1           refuse plain connections [0]\n"
           "  --allowed-hosts P,P,...     host profiles admitted [all]\n"
           "  --require CAP,CAP,...       capabilities a client must offer [none]\n"
           "  --bots 0-1000               moving bots [0]\n"
           "  --vehicles 0-512            parked vehicles [0]\n"
           "  --status-per-second 1-1000  status queries per address and second [5]\n"
           "  --events-per-second 1-100000\n"
           "                              event lines a client address may cause per second,\n"
           "                              after a burst of 50 times as many [20]\n"
           "  --log-lines-per-second 1-1000000\n"
           "                              event lines all clients together may cause per\n"
           "                              second [2000]\n"
           "  --unjoined-per-address 1-256\n"
           "                              connections not yet joined that one address may\n"
           "                              hold at once; raise it for load tests from one\n"
           "                              address [8]\n"
           "  --players-per-address 1-10000\n"
           "                              joined players one address may have at once;\n"
           "                              raise it for load tests from one address [16]\n"
           "  --duration-ms N             stop after N ms, 0 runs until stopped [0]\n"
           "  --help                      print this text and exit\n"
           "  --version                   print the version and exit\n";
}

std::string server_version() {
    return std::string("ravo-server ") + RAVO_VERSION + "\n";
}

} // namespace ravo::server
