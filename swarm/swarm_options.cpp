/*
 * Turns the command line of name and value pairs into one SwarmOptions and derives from it what
 * the loops need: the load profile, session durations, logins and numbered names. Parsing goes in
 * two steps: each value is checked by itself as it is read, then check_cross looks at the rules
 * that span several options, so their order on the command line does not matter to those rules. A
 * bad value ends parsing with a std::runtime_error, and no options are returned. The derived
 * methods only read the finished options and follow one precedence: stages, then arrivals, then
 * the plain ramp.
 */
#include "swarm/swarm_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "client/session/input/command_script.hpp"
#include "shared/text/parse_number.hpp"
#include "swarm/host_resolution.hpp"
#include "swarm/start_time.hpp"
#include "swarm/profile_options.hpp"

namespace ravo::swarm {

namespace {

// The refusal text in check_prefix spells this limit out as 64, so the two change together.
constexpr std::size_t max_prefix_bytes = 64;
constexpr std::string_view token_prefix = "ravo:";

// Throws the option's name and the reason as one message, which swarm_main prints before it ends
// with status 2. Being noreturn, it lets number and allowance finish in a catch block without
// returning a value.
[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw std::runtime_error(name + ": " + why);
}

// Replaces parse_number's own error with one that names the option, the accepted range and the
// value given; both bounds are accepted.
std::uint32_t number(const std::string& name, const std::string& value, std::uint32_t min,
                     std::uint32_t max) {
    try {
        return parse_number(value, min, max);
    } catch (const std::runtime_error&) {
        refuse(name, "a number from " + std::to_string(min) + " to " + std::to_string(max) +
                         " (digits only), not '" + value + "'");
    }
}

Allowance allowance(const std::string& name, const std::string& value) {
    try {
        return parse_allowance(value, 100000);
    } catch (const std::runtime_error&) {
        refuse(name, "a count from 0 to 100000 or a share like 1% or 0.5% (at most 100%), not '" +
                         value + "'");
    }
}

bool flag(const std::string& name, const std::string& value) {
    if (value != "0" && value != "1") {
        refuse(name, "0 or 1, not '" + value + "'");
    }
    return value == "1";
}

// Reads "2/5" as index 2 of 5 segments, counted from 0. Every malformed form gets the same refusal
// text, which is why it is built before the first check.
void parse_segment(const std::string& value, SwarmOptions& options) {
    const std::size_t slash = value.find('/');
    const std::string why = "I/N with 0 <= I < N <= 100000, not '" + value + "'";
    if (slash == std::string::npos) {
        refuse("--segment", why);
    }
    try {
        options.segment_index = parse_number(value.substr(0, slash), 0, 99999);
        // The minimum of 1 matters beyond this check: own_sessions steps by the count and would
        // never advance with 0.
        options.segment_count = parse_number(value.substr(slash + 1), 1, 100000);
    } catch (const std::runtime_error&) {
        refuse("--segment", why);
    }
    // The two ranges above cannot catch this by themselves: in "5/5" both numbers are in range,
    // yet the last segment of five is 4.
    if (options.segment_index >= options.segment_count) {
        refuse("--segment", why);
    }
}

// An empty value is refused here, so an empty login_prefix later on can only mean that no login
// was asked for; login_of and check_cross rely on that.
void check_prefix(const std::string& value) {
    bool printable = !value.empty() && value.size() <= max_prefix_bytes;
    for (const char c : value) {
        // One bad character keeps the result false for the rest of the loop. Bytes from 0x80 up
        // fail whether char is signed (negative, so below the blank) or unsigned (above 0x7F), so
        // only ASCII gets through.
        printable = printable && c > ' ' && c < 0x7F;
    }
    if (!printable || value.starts_with(token_prefix)) {
        refuse("--login-prefix", "1 to 64 printable characters without blanks, not beginning "
                                 "with 'ravo:' (join tokens are not for load tests)");
    }
}

// The options of the results for people; false when `name` is not one.
bool parse_people_option(const std::string& name, const std::string& value,
                         SwarmOptions& options) {
    // Stores the value and returns true when the name matches; false lets the caller go on to its
    // "unknown option" refusal.
    if (name == "--summary-text") {
        options.summary_text_file = value;
    } else if (name == "--report") {
        options.report_file = value;
    } else {
        return false;
    }
    return true;
}

// A file to be written at the end must be creatable in its folder.
void check_writable(const char* name, const std::string& path) {
    // An empty path means the option was not given.
    if (path.empty()) {
        return;
    }
    const std::filesystem::path target(path);
    // A bare name such as run.html has no parent path and goes into the current folder;
    // out/run.html is checked against out.
    const std::string folder =
        target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // Making a new entry in a folder takes both write and search permission on it, hence the two
    // bits.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        refuse(name, "cannot create files in " + folder);
    }
}

// Runs once, after the last argument has been read, because the checks compare options that may
// come in any order. It also fills in think_time, so the options are not complete before it
// returns.
void check_cross(SwarmOptions& options) {
    if (!is_host_name_or_ipv4(options.transport_options.host)) {
        refuse("--host", "a numeric IPv4 address or a DNS name, not '" + options.transport_options.host + "'");
    }
    check_profile(options);
    try {
        // Needs the full command list and the seed together, so it cannot be built while arguments
        // are still being read. Its errors are reported under --commands even when the commands
        // came from --commands-file.
        options.think_time = ThinkTime(options.commands, options.seed);
    } catch (const std::runtime_error& error) {
        refuse("--commands", error.what());
    }
    if (!options.commands.empty() && options.login_prefix.empty()) {
        refuse("--commands", "commands need a login (--login-prefix)");
    }
    if (!options.summary_file.empty()) {
        const std::filesystem::path target(options.summary_file);
        const std::string folder =
            target.has_parent_path() ? target.parent_path().string() : std::string(".");
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            refuse("--summary", "cannot create files in " + folder);
        }
    }
    check_writable("--summary-text", options.summary_text_file);
    check_writable("--report", options.report_file);
    if (!options.events_dir.empty()) {
        std::error_code error;
        // With the error_code overload a missing or unreadable path gives false instead of a
        // filesystem exception, so the user gets the refusal below with the option's name.
        if (!std::filesystem::is_directory(options.events_dir, error)) {
            refuse("--events-dir", "not a directory: " + options.events_dir);
        }
        if (::access(options.events_dir.c_str(), W_OK | X_OK) != 0) {
            refuse("--events-dir", "cannot create files in " + options.events_dir);
        }
    }
}

// --- distributed runs: the options of segments started on several machines ---
// True when `name` is one of them (and `value` was taken).
bool parse_distributed_option(const std::string& name, const std::string& value, SwarmOptions& options) {
    // The wall clock is read here, so a relative start such as +30s counts from the parsing of
    // this option, not from the end of the later setup.
    if (name == "--start-at") {
        options.start_at_ms = parse_start_at(value, wall_clock_ms());
        return true;
    }
    return false;
}
// --- end of distributed runs ---

} // namespace

// Picks every segment_count-th session beginning at segment_index: segment 1 of 3 in a test of 8
// sessions gets 1, 4 and 7. A segment whose index is not below the number of sessions gets an
// empty list.
std::vector<std::uint32_t> SwarmOptions::own_sessions() const {
    std::vector<std::uint32_t> own;
    for (std::uint64_t i = segment_index; i < sessions; i += segment_count) {
        own.push_back(static_cast<std::uint32_t>(i));
    }
    return own;
}

// Describes the whole test, not this segment's part; run_test cuts it up with ProfileShare. Stages
// win over an arrival rate, and a rate of 0 means none was given; numbered follows the same
// precedence and has to change with this.
LoadProfile SwarmOptions::load_profile() const {
    if (!stages.empty()) {
        return LoadProfile::staged(stages);
    }
    if (arrival_rate != 0) {
        return LoadProfile::arrivals(arrival_rate, arrival_period_ms, arrival_duration_ms,
                                     max_sessions);
    }
    return LoadProfile::ramp(sessions, ramp_per_second);
}

std::uint32_t SwarmOptions::session_duration_ms() const {
    // The value of duration_ms alone cannot show whether it was typed or is the default, so the
    // list of given option names is searched. With stages and no explicit --duration-ms, sessions
    // must stay until the stages end them.
    const bool until_ended = !stages.empty() && std::find(profile_given.begin(),
                                                          profile_given.end(), "--duration-ms") ==
                                                    profile_given.end();
    // UINT32_MAX stands for no end of the session's own.
    return until_ended ? UINT32_MAX : duration_ms;
}

std::uint64_t SwarmOptions::test_sessions() const {
    const LoadProfile profile = load_profile();
    // A staged test replaces ended sessions, so it is measured by its slots; the other kinds are
    // measured by their arrivals.
    return profile.kind() == LoadProfile::Kind::staged ? profile.slots() : profile.arrivals();
}

std::string SwarmOptions::login_of(std::uint64_t index) const {
    if (login_prefix.empty()) {
        return {};
    }
    return numbered(login_prefix, index);
}

// Pads the index so that names of one test sort in order: the width is that of the highest index,
// at least 4. With 50 sessions, index 7 becomes 0007; with 100000 the highest index is 99999, the
// width 5, and 7 becomes 00007.
std::string SwarmOptions::numbered(const std::string& prefix, std::uint64_t index) const {
    std::uint64_t slots = arrival_rate != 0 ? max_sessions : sessions;
    if (!stages.empty()) {
        // The highest target decides, not the last: targets 10, 200 and 50 need slots 0 to 199.
        // The list is not empty here, so the iterator can be dereferenced.
        slots = std::max_element(stages.begin(), stages.end(), [](const Stage& a, const Stage& b) {
                    return a.target < b.target;
                })->target;
    }
    // When all stage targets are 0, slots - 1 would wrap around to a 20-digit number and the names
    // would be padded to that width.
    slots = std::max<std::uint64_t>(1, slots);
    const std::size_t width = std::max<std::size_t>(4, std::to_string(slots - 1).size());
    std::string digits = std::to_string(index);
    // The inner min keeps the unsigned subtraction from wrapping when the index has more digits
    // than the width; such an index is written in full, without padding.
    return prefix + std::string(width - std::min(width, digits.size()), '0') + digits;
}

// Applies the arguments from left to right, so a repeated plain option keeps its last value.
SwarmOptions parse_swarm_options(const std::vector<std::string>& arguments) {
    SwarmOptions options;
    net::TransportOptions& transport = options.transport_options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "--version") {
            options.help = options.help || name == "--help";
            options.version = options.version || name == "--version";
            // Undoes one of the loop's two steps, since no value follows. At i = 0 the unsigned
            // index wraps to its maximum and the loop's += 2 brings it to 1, which is well
            // defined.
            --i;  // stands alone
            continue;
        }
        // Whatever follows a name is taken as its value, even another option's name; only the end
        // of the list counts as missing.
        if (i + 1 >= arguments.size()) {
            refuse(name, "missing value");
        }
        const std::string& value = arguments[i + 1];
        // The helpers are asked first and return true once they have stored the value, so a name
        // they know never reaches the chain below.
        if (parse_distributed_option(name, value, options)) {
            continue;
        }
        if (parse_profile_option(name, value, options)) {
            continue;  // the load profile's options: profile_options.cpp
        }
        if (name == "--host") {
            transport.host = value;
        } else if (name == "--port") {
            options.port = number(name, value, 1, 65535);
        } else if (name == "--connect-timeout-ms") {
            options.connect_timeout_ms = number(name, value, 1, 600000);
        } else if (name == "--login-prefix") {
            check_prefix(value);
            options.login_prefix = value;
        } else if (name == "--commands") {
            append_commands(value, options.commands);
        } else if (name == "--commands-file") {
            try {
                // Receives the same list as --commands, so both options can be used in one call.
                append_commands_file(value, options.commands);
            } catch (const std::runtime_error& error) {
                // Adds the path, so the message tells which file was at fault.
                refuse(name, std::string(error.what()) + " " + value);
            }
        } else if (name == "--shared-world") {
            options.shared_world = flag(name, value);
        } else if (name == "--vehicles") {
            options.vehicles = flag(name, value);
        } else if (name == "--vehicle-drive") {
            // Only whole numbers are accepted, although the field is a float.
            options.vehicle_drive = static_cast<float>(number(name, value, 0, 80));
        } else if (name == "--threads") {
            options.threads = number(name, value, 1, 64);
        } else if (name == "--tls") {
            transport.tls = flag(name, value);
        } else if (name == "--tls-pin") {
            transport.tls_pin = value;
            // A pin turns TLS on without a separate --tls 1, as --tls-ca does. The last of these
            // options on the command line decides the flag.
            transport.tls = true;
        } else if (name == "--tls-ca") {
            transport.tls_ca = value;
            transport.tls = true;
        } else if (name == "--segment") {
            parse_segment(value, options);
        } else if (name == "--summary") {
            options.summary_file = value;
        } else if (name == "--events-dir") {
            options.events_dir = value;
        } else if (name == "--max-join-ms-p95") {
            options.max_join_ms_p95 = number(name, value, 0, 3600000);
        } else if (name == "--max-rtt-ms-p99") {
            options.max_rtt_ms_p99 = number(name, value, 0, 3600000);
        } else if (name == "--max-failed-sessions") {
            options.max_failed_sessions = allowance(name, value);
        } else if (name == "--max-failed-checks") {
            options.max_failed_checks = allowance(name, value);
        } else if (parse_people_option(name, value, options)) {
        } else {
            // Reached only when neither the helpers nor the chain know the name. The empty branch
            // above is intended: parse_people_option has already stored the value in its
            // condition.
            refuse(name, "unknown option (see --help)");
        }
    }
    // A call for help or the version must work without a complete set of options, so the cross
    // checks are skipped. Values that stand beside it are still parsed and can be refused.
    if (!options.help && !options.version) {
        check_cross(options);
    }
    return options;
}

// The ranges and defaults in this text are written by hand; a change to a limit in
// parse_swarm_options, such as 1 to 64 for --threads, has to be repeated here.
std::string swarm_usage() {
    return R"(usage: ravo-swarm [--name value]...
       ravo-swarm merge FILE...
       ravo-swarm report FILE... > report.html
       ravo-swarm --help | --version

Runs many client sessions against one server from one process and reports
the load test as JSON lines: "progress" every second and one "summary".

  --host HOST                 server: numeric IPv4 address or DNS name, resolved
                              once at start, its IPv4 address used (127.0.0.1)
  --port N                    server port, 1-65535 (30120)
  --sessions N                sessions of the whole test, 1-100000 (1)
  --ramp-per-second R         sessions started per second, 1-100000 (1000)
  --duration-ms N             how long each session stays active, 0-3600000 (4000)
  --connect-timeout-ms N      a session still connecting then fails, 1-600000 (5000)
  --stages D:N,D:N,...        instead of --sessions: the sessions running follow
                              straight lines from 0 to each target N over its
                              duration D (500ms, 30s, 2m, 1h); ended sessions
                              are replaced, the newest end first when the target
                              falls, all at the end (off)
  --iterations K              with --stages: sessions per slot, 1-1000000 (no limit)
  --arrival-rate R/s|R/m      instead of --sessions: a new session R times a
                              second (or minute), whatever the server's speed;
                              with --max-sessions and --arrival-duration (off)
  --max-sessions M            sessions running at most; an arrival finding all M
                              busy is dropped and counted, 1-100000
  --arrival-duration D        how long sessions arrive (500ms, 30s, 2m, 1h)
  --seed S                    seed of the "pause A-B" draws, 0-4294967295 (random)
  --login-prefix P            session i logs in as P and i, zero-padded to 4
                              digits: bot-0001; with --stages or --arrival-rate,
                              the session in slot i (no login)
  --commands 'a;b'            commands every session sends, "pause N" waits N ms,
                              "pause A-B" a random time from A to B ms (none)
  --commands-file FILE        commands, one per line (none)
  --shared-world 0|1          ask for the shared world frame (0)
  --vehicles 0|1              ask for vehicle replication (0)
  --vehicle-drive N           speed of driving a vehicle the server hands over,
                              0-80, 0 = off (0)
  --threads T                 event loops, sessions spread over them, 1-64 (1)
  --tls 0|1                   TLS 1.3 without verification (0)
  --tls-pin sha256/...        TLS, require this key pin (none)
  --tls-ca FILE|system        TLS, verify the server against these CAs (none)
  --segment I/N               run sessions I, I+N, I+2N, ... of the test (0/1)
  --summary FILE              also write the summary line to FILE (none)
  --events-dir DIR            one event file per session, as ravo-client
                              writes them: DIR/session-NNNN.jsonl (off)
  --max-join-ms-p95 N         threshold: join time p95 at most N ms (none)
  --max-rtt-ms-p99 N          threshold: round trip p99 at most N ms (none)
  --max-failed-sessions N|P%  threshold: at most N (or P % of the sessions)
                              failed sessions (0)
  --max-failed-checks N|P%    threshold: at most N (or P % of those sent) failed
                              logins and commands (0)
  --start-at TIME             wait until TIME, a UTC time YYYY-MM-DDTHH:MM:SSZ
                              or +Ns / +Nm from now, then start; up to 60 s
                              past starts at once (at once)

A session fails on an error, a refused login ("login refused: TEXT"), a
result that does not come within 5000 ms, a join not made within 10000 ms
of connecting, or a stop (SIGINT, SIGTERM) before it joined ("not joined:
signal"). A check is a login or command and its result, counted by verb.
The test fails when no session joined or a threshold is breached; without
the two --max-failed options, one failed session or check fails it.

At the end a table of the summary for people goes to standard error when it
is a terminal:
  --summary-text FILE         also write that table to FILE (none)
  --report FILE               write an HTML report of the run (charts over
                              time and the summary) to FILE (none)

merge FILE... adds up the summaries of the segments of one test and prints
the merged summary. report FILE... writes one HTML page (no network needed
to open it) of the runs whose output (progress and summary lines) the
files hold, the segments of one test added up.

Exit status: 0 when every threshold held, 1 when one was breached, 2 after
an error (a message on standard error), also after a stop (SIGINT, SIGTERM)
while waiting for --start-at, before any session started.
)";
}

} // namespace ravo::swarm
