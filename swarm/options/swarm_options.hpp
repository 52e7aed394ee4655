#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/cli/command_line.hpp"
#include "shared/net/io_choice.hpp"
#include "shared/net/transport_options.hpp"
#include "swarm/profile/load_profile.hpp"
#include "swarm/profile/think_time.hpp"
#include "swarm/thresholds/thresholds.hpp"

namespace ravo::swarm {

// How the plain sessions' sockets are read and written: through io_uring
// where the kernel allows it (auto), through io_uring or not at all
// (uring), or through epoll and a system call per read and write (epoll).
using net::IoChoice;

// The options of a load test, filled once from the command line; the
// limits of its thresholds (Limits) among them.
struct SwarmOptions : Limits {
    net::TransportOptions transport_options;  // host, TLS
    std::uint32_t port = 30120;
    std::uint32_t sessions = 1;             // of the whole test
    std::uint32_t ramp_per_second = 1000;   // sessions started per second
    std::uint32_t duration_ms = 4000;       // each session's active time
    std::uint32_t connect_timeout_ms = 5000; // a connect still under way then fails
    std::string login_prefix;               // empty: no login
    std::vector<std::string> commands;      // every session's script
    bool shared_world = false;
    bool vehicles = false;
    float vehicle_drive = 0.0f;
    std::uint32_t threads = 1;
    IoChoice io = IoChoice::automatic;
    std::uint32_t segment_index = 0;        // this process runs sessions
    std::uint32_t segment_count = 1;        //   index, index + count, ...
    std::string summary_file;
    std::string events_dir;                 // empty: no event files
    cli::Request request = cli::Request::run;  // or --help, --version: print that and exit
    // A command instead of a test ("merge", "report"; empty: a test) and
    // the words after it.
    std::string command;
    std::vector<std::string> command_files;

    // --- distributed runs (--start-at; --host may be a DNS name) ---
    // The moment every segment starts, on the wall clock in milliseconds
    // since 1970 (none: at once).
    std::optional<std::int64_t> start_at_ms;
    // --- end of distributed runs ---

    // ---- load profile: besides the simple form above (sessions,
    // ramp_per_second, duration_ms), --stages or --arrival-rate; and the
    // seed of the think time ("pause A-B") ----
    std::vector<Stage> stages;               // --stages; empty: not staged
    std::uint32_t arrival_rate = 0;          // --arrival-rate; 0: none
    std::uint32_t arrival_period_ms = 1000;  //   per second or per minute
    std::uint64_t arrival_duration_ms = 0;   // --arrival-duration
    std::uint32_t max_sessions = 0;          // --max-sessions
    std::uint32_t iterations = 0;            // --iterations per slot; 0: no limit
    std::uint64_t seed = 0;                  // --seed, or drawn at start
    ThinkTime think_time;                    // the script's "pause A-B"
    std::vector<std::string> profile_given;  // the profile options given

    // The whole test's load profile.
    LoadProfile load_profile() const;
    // Each session's active time: --duration-ms; staged without it, until
    // the profile ends the session.
    std::uint32_t session_duration_ms() const;
    // The number of sessions of the whole test in the summary: the
    // sessions (simple form), the highest target (staged) or the arrivals.
    std::uint64_t test_sessions() const;

    // The results for people: the summary table and the HTML report.
    std::string summary_text_file;          // empty: the table only on a terminal
    std::string report_file;                // empty: no report

    // The sessions of the whole test that this process runs, in start order.
    std::vector<std::uint32_t> own_sessions() const;
    // The login of session slot `index` (in the simple form, session
    // `index`): the prefix and the index, zero-padded to at least 4 digits
    // (as many as the test's largest slot needs), or empty without a prefix.
    std::string login_of(std::uint64_t index) const;
    // `prefix` and `index`, zero-padded as in login_of.
    std::string numbered(const std::string& prefix, std::uint64_t index) const;
};

// Parses the arguments after the program name: options and their values,
// or a command and its files. Raises std::runtime_error (cli::UsageError)
// with a message naming the option on the first argument that is refused.
SwarmOptions parse_swarm_options(const std::vector<std::string>& arguments);

// The text of --help, --version or the bash completion.
std::string swarm_text(cli::Request request);

// The text of --help.
std::string swarm_usage();

} // namespace ravo::swarm
