#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/ops/connection_limits.hpp"
#include "shared/cli/command_line.hpp"
#include "shared/net/io_choice.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo::server {

// The number of cores, at most 4 (and at least 1).
std::uint32_t default_io_threads();

// How the I/O threads move bytes: through io_uring where the kernel lets
// them (auto, and uring, which says so when it cannot), or through epoll.
using IoMode = net::IoChoice;

// The server's option record, filled once from the command line.
struct ServerOptions {
    net::TransportOptions transport;    // host, key_dir, tls_cert, tls_key
    std::uint32_t port = 30120;         // 0: the system picks a free port
    std::uint32_t tick_rate = 20;       // ticks per second, 10 to 120
    std::uint32_t capacity = 64;        // players admitted at once
    std::string data_dir;               // empty: no gameplay
    bool require_tls = false;           // refuse plain connections (reason 9)
    std::vector<std::string> allowed_hosts;  // empty: every host profile
    std::uint64_t required_capabilities = 0; // a client must offer these
    std::uint32_t bots = 0;
    std::uint32_t vehicles = 0;
    std::uint32_t status_per_second = 5; // status queries per address and second
    std::uint32_t duration_ms = 0;       // 0: run until stopped
    std::uint32_t events_per_second = 20; // lines a peer causes, per address and second
    std::uint32_t log_lines_per_second = 2000; // lines all peers cause together, per second
    // connections not yet joined that one address may hold at once
    std::uint32_t unjoined_per_address = static_cast<std::uint32_t>(ConnectionLimits{}.unjoined_per_address);
    // players (joined sessions) that one address may have at once
    std::uint32_t players_per_address = static_cast<std::uint32_t>(ConnectionLimits{}.players_per_address);
    // threads that read and write the players' connections; 1: the world
    // thread does it all
    std::uint32_t io_threads = default_io_threads();
    IoMode io = IoMode::automatic;      // what the I/O threads wait and write with
    cli::Request request = cli::Request::run; // or --help, --version: print that and exit

    bool has_identity() const {
        return !transport.key_dir.empty() || !transport.tls_cert.empty();
    }
};

// Whether `profile` is a compatibility host profile: 1 to 64 bytes of a-z,
// 0-9, '.', '_', '/', '-', beginning with a letter or a digit.
bool is_host_profile(std::string_view profile);

// Parses the arguments after the program name: "--name value" or
// "--name=value", a later value replacing an earlier one. "--help" and
// "--version" take no value and end the parsing (with `request` set).
// Raises cli::UsageError with a message naming the option ("missing value
// for --port", "unknown server option: --x", "--port: numeric argument
// outside limits (0 to 65535)", ...), and std::runtime_error when the
// combinations do not fit (TLS requirement, key files).
ServerOptions parse_server_options(const std::vector<std::string>& args);

// The text of --help, --version or the bash completion.
std::string server_text(cli::Request request);

// The text of --help: the synopsis and every option with its default.
std::string server_usage();

// The text of --version: "ravo-server VERSION".
std::string server_version();

} // namespace ravo::server
