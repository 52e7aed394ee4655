/*
 * Turns the command line into a checked ServerOptions record, and produces the help and version
 * texts from the same table of options. describe binds each option to a field of a record by
 * reference, so that record must stay in place for as long as the command line object is used.
 * parse_server_options runs the parse over the table and then checks the options against each
 * other, which no single option's setter can do. server_text fills the table from an untouched
 * record, so the defaults shown are those the server starts with.
 */
#include "server/server_options.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "server/ops/capability.hpp"
#include "shared/protocol/message/limits.hpp"

namespace ravo::server {
namespace {

// Splits at commas and holds each item to is_host_profile; one bad item refuses the whole list,
// and so does an empty value, whose single item is empty.
std::vector<std::string> parse_host_list(std::string_view value) {
    std::vector<std::string> hosts;
    std::size_t start = 0;
    // With <= an empty item after a trailing comma is still looked at: for "a," the second pass
    // has start 2, equal to the size, and the empty item is refused. After the last item start is
    // size + 1, which ends the loop.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        const std::string_view item = value.substr(start, end - start);
        if (!is_host_profile(item)) {
            throw std::invalid_argument("comma-separated host profiles of 1..64 of a-z 0-9 . _ / -");
        }
        hosts.emplace_back(item);
        start = end + 1;
    }
    return hosts;
}

// A DNS name as a certificate names it: labels of 1 to 63 letters, digits
// and hyphens, not beginning or ending with a hyphen, joined by dots, at
// most 253 bytes, the last label not all digits (that is no host name).
bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    bool last_all_digits = false;
    // The same walk as for lists, here over dots, so "example." has an empty last label and is
    // refused, as is "a..b".
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        last_all_digits = true;
        for (const char c : label) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !digit && c != '-') {
                return false;
            }
            last_all_digits = last_all_digits && digit;
        }
        start = end + 1;
    }
    return !last_all_digits;
}

std::vector<std::string> parse_address_list(std::string_view value) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) {
            end = value.size();
        }
        // A string of its own, because inet_pton needs a terminating zero that a view into the
        // list does not have.
        const std::string item(value.substr(start, end - start));
        in_addr parsed{};
        // inet_pton returns 1 only for a well-formed dotted address. The parsed form is thrown
        // away; the list keeps the text as it was given.
        if (::inet_pton(AF_INET, item.c_str(), &parsed) != 1 && !is_dns_name(item)) {
            throw std::invalid_argument("comma-separated IPv4 addresses or DNS names");
        }
        addresses.push_back(item);
        start = end + 1;
    }
    return addresses;
}

cli::Program server_program() {
    cli::Program program;
    program.name = "ravo-server";
    program.synopsis = "usage: ravo-server [--name value]...\n"
                       "       ravo-server --help | --version\n";
    program.about = "The reference server of the shared world. Writes one JSON event per line\n"
                    "on standard output; SIGINT or SIGTERM stops it, SIGHUP reloads --data.\n"
                    "Each option takes a value, as the next word or after '=' (--port=0);\n"
                    "a later value replaces an earlier one.\n";
    program.wording.missing_value = [](const std::string& option) { return "missing value for " + option; };
    program.wording.unknown_option = [](const std::string& option) {
        return "unknown server option: " + option;
    };
    // A stray word gets the same message as an unknown option: "foo" gives "unknown server option:
    // foo".
    program.wording.extra_word = program.wording.unknown_option;
    program.wording.bad_number = [](NumberFault fault, const std::string&, std::uint32_t min, std::uint32_t max) {
        switch (fault) {
        case NumberFault::above_32_bits:
            // The lambda's return type is deduced, so each return has to be a std::string; a bare
            // literal here would not compile beside the others.
            return std::string("numeric argument out of range");
        case NumberFault::outside_limits:
            return "numeric argument outside limits (" + std::to_string(min) + " to " + std::to_string(max) + ")";
        // These two share the general message after the switch. Without a default label, a
        // compiler that checks switches can point out a newly added fault.
        case NumberFault::none:
        case NumberFault::not_digits:
            break;
        }
        return std::string("invalid numeric argument");
    };
    return program;
}

// Every option: its name, values, default and help, bound to `options`.
void describe(cli::CommandLine& line, ServerOptions& options) {
    using cli::Completion;
    // Makes a setter that refuses an empty value and leaves the target as it was. The target is
    // captured by reference and the message as a pointer, so both must outlive the setter; the
    // messages passed here are literals.
    auto needed = [](std::string& target, const char* what) {
        return [&target, what](const std::string& value) {
            if (value.empty()) {
                throw std::invalid_argument(what);
            }
            target = value;
        };
    };
    line.value("--host", "ADDRESS", "listening IPv4 address", options.transport.host,
               needed(options.transport.host, "an IPv4 address is needed"),
               Completion::of({"127.0.0.1", "0.0.0.0"}));
    line.number("--port", options.port, 0, 65535, "listening port, 0 picks a free one",
                Completion::of({"0", "30120"}));
    line.number("--tick-rate", options.tick_rate, min_tick_rate, max_tick_rate, "world ticks per second");
    line.number("--capacity", options.capacity, 1, 10000, "players admitted at once");
    // An empty data_dir means no gameplay, so an empty value is refused here instead of quietly
    // turning gameplay off.
    line.value("--data", "DIR", "accounts and tokens for logins and commands", "none",
               needed(options.data_dir, "a directory is needed"), Completion::directory());
    // The three identity options are bound without a check of their own here. An empty field
    // counts as not given when parse_server_options compares them.
    line.text("--key-dir", options.transport.key_dir, "DIR", "self-signed TLS identity, created once", "none",
              Completion::directory());
    line.text("--tls-cert", options.transport.tls_cert, "FILE", "TLS certificate (chain), PEM, with --tls-key",
              "none", Completion::file());
    line.text("--tls-key", options.transport.tls_key, "FILE", "its private key, unencrypted PEM", "none",
              Completion::file());

    // The names of the self-signed certificate.
    line.value("--cert-addresses", "A,A,...",
               "IPv4 addresses and DNS names the self-signed certificate of --key-dir names",
               "the --host unless 0.0.0.0",
               [&options](const std::string& value) { options.transport.cert_addresses = parse_address_list(value); });

    line.switch_option("--require-tls", options.require_tls, "refuse plain connections");
    // The parsed list replaces the field as a whole and only once every item has passed, so a
    // second --allowed-hosts does not add to the first.
    line.value("--allowed-hosts", "P,P,...", "host profiles admitted", "all",
               [&options](const std::string& value) { options.allowed_hosts = parse_host_list(value); });
    // Collects names for completion from the lowest bit up and stops at the first unknown bit, so
    // known capabilities must be numbered without a gap: bits 0 to 2 give three names, but bits 0,
    // 1 and 3 would give two. The test for zero ends the loop once the shift passes bit 63.
    std::vector<std::string> capabilities;
    for (std::uint64_t bit = 1; bit != 0 && (known_capabilities & bit) != 0; bit <<= 1) {
        capabilities.emplace_back(capability_name(bit));
    }
    line.value(
        "--require", "CAP,CAP,...", "capabilities a client must offer", "none",
        [&options](const std::string& value) { options.required_capabilities = parse_capability_list(value); },
        Completion::list_of(capabilities));
    line.number("--bots", options.bots, 0, 1000, "moving bots");
    line.number("--vehicles", options.vehicles, 0, 512, "parked vehicles");
    line.number("--status-per-second", options.status_per_second, 1, 1000, "status queries per address and second");
    line.number("--events-per-second", options.events_per_second, 1, 100000,
                "event lines a client address may cause per second, after a burst of 50 times as many");
    line.number("--log-lines-per-second", options.log_lines_per_second, 1, 1000000,
                "event lines all clients together may cause per second");
    // The upper limit is the default total of unjoined connections, so it moves with
    // ConnectionLimits; the option's own default comes from unjoined_per_address there.
    line.number("--unjoined-per-address", options.unjoined_per_address, 1,
                static_cast<std::uint32_t>(ConnectionLimits{}.unjoined),
                "connections not yet joined that one address may hold at once; raise it for load tests from "
                "one address");
    line.number("--players-per-address", options.players_per_address, 1, 10000,
                "joined players one address may have at once; raise it for load tests from one address");
    line.number("--io-threads", options.io_threads, 1, 64,
                "threads that read and write the players' connections, beside the world's (default: the cores, "
                "up to 4); 1 serves everything on one thread");
    line.value(
        "--io", "auto|uring|epoll",
        "how the I/O threads wait, read and write: io_uring where the kernel allows it (auto, uring), or epoll",
        "auto",
        [&options](const std::string& value) {
            // An unknown name gives an empty optional and is refused before options.io is touched.
            const std::optional<IoMode> choice = net::io_choice_named(value);
            if (!choice) throw std::invalid_argument("expected auto, uring or epoll");
            options.io = *choice;
        },
        Completion::of({"auto", "uring", "epoll"}));
    // The upper limit is all that the 32-bit field can hold, a little under 50 days.
    line.number("--duration-ms", options.duration_ms, 0, 0xFFFFFFFFu, "stop after N ms, 0 runs until stopped", {},
                "N");
}

} // namespace

std::uint32_t default_io_threads() {
    // hardware_concurrency may return 0 when the count is not known, which becomes 1 thread; 2
    // cores give 2, and 16 give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(cores, 4u);
}

// Capital letters are refused, not folded, so a profile has one spelling and can be compared byte
// for byte.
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
    // The loop has already limited the characters, so ruling out the four signs leaves a letter or
    // a digit. Only the beginning is held to this: "a-" passes.
    const char first = profile.front();
    return first != '.' && first != '-' && first != '/' && first != '_';
}

ServerOptions parse_server_options(const std::vector<std::string>& args) {
    ServerOptions options;
    cli::CommandLine line(server_program());
    describe(line, options);
    options.request = line.parse(args);
    // Help and version return before the checks below, so they work even beside options that do
    // not fit together.
    if (options.request != cli::Request::run) {
        return options;
    }
    // This check and the next make certificate and key come both or not at all. The later checks
    // rely on that and look at tls_cert alone, as has_identity does.
    if (!options.transport.tls_key.empty() && options.transport.tls_cert.empty()) {
        throw std::runtime_error("--tls-key needs --tls-cert");
    }
    if (!options.transport.tls_cert.empty() && options.transport.tls_key.empty()) {
        throw std::runtime_error("--tls-cert needs --tls-key");
    }
    if (!options.transport.key_dir.empty() && !options.transport.tls_cert.empty()) {
        throw std::runtime_error("choose --key-dir or --tls-cert/--tls-key, not both");
    }
    // The addresses are names for the self-signed certificate, which exists only with --key-dir.
    if (!options.transport.cert_addresses.empty() && options.transport.key_dir.empty()) {
        throw std::runtime_error("--cert-addresses needs --key-dir");
    }
    if (options.require_tls && !options.has_identity()) {
        throw std::runtime_error("--require-tls needs a TLS identity (--key-dir or --tls-cert/--tls-key)");
    }
    return options;
}

// Nothing is parsed here: the record serves only to supply the defaults that the table shows.
std::string server_text(cli::Request request) {
    ServerOptions defaults;
    cli::CommandLine line(server_program());
    describe(line, defaults);
    return line.text(request);
}

std::string server_usage() {
    return server_text(cli::Request::help);
}

std::string server_version() {
    return server_text(cli::Request::version);
}

} // namespace ravo::server
