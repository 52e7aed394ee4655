/*
 * Describes the whole command line of ravo-swarm and turns its arguments into a SwarmOptions.
 * parse_swarm_options builds a CommandLine, has describe bind the options to fields by reference,
 * and parses; for a run it then calls check_cross for the rules that span several options or touch
 * the file system. The merge and report commands, and requests other than run, skip those checks.
 * swarm_text goes through the same describe, so the help and the parser share one description. The
 * remaining methods derive the profile, session numbers, durations and login names from the parsed
 * fields.
 */
#include "swarm/options/swarm_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "client/session/input/command_script.hpp"
#include "shared/text/parse_number.hpp"
#include "swarm/options/host_resolution.hpp"
#include "swarm/options/option_value.hpp"
#include "swarm/options/profile_options.hpp"
#include "swarm/options/start_time.hpp"

namespace ravo::swarm {

namespace {

constexpr std::size_t max_prefix_bytes = 64;
constexpr std::string_view token_prefix = "ravo:";

// Raises cli::UsageError with the option's name in front. The value parsers allowance, flag,
// parse_segment and check_prefix raise a plain std::runtime_error that does not name the option.
[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw cli::UsageError(name + ": " + why);
}

// Replaces whatever parse_allowance says with one text that also states the limit `most`.
Allowance allowance(const std::string& value, std::uint32_t most) {
    try {
        return parse_allowance(value, most);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("a count from 0 to " + std::to_string(most) +
                                 " or a share like 1% or 0.5% (at most 100%), not '" + value + "'");
    }
}

bool flag(const std::string& value) {
    if (value != "0" && value != "1") {
        throw std::runtime_error("0 or 1, not '" + value + "'");
    }
    return value == "1";
}

// Segment 1/3 takes sessions 1, 4, 7 and so on; 0/1 is the whole test. That N is at least 1 also
// matters to own_sessions, which uses it as its step: a step of 0 would not end.
void parse_segment(const std::string& value, SwarmOptions& options) {
    const std::size_t slash = value.find('/');
    const std::runtime_error why("I/N with 0 <= I < N <= 100000, not '" + value + "'");
    if (slash == std::string::npos) {
        throw why;
    }
    try {
        options.segment_index = parse_number(value.substr(0, slash), 0, 99999);
        options.segment_count = parse_number(value.substr(slash + 1), 1, 100000);
    } catch (const std::runtime_error&) {
        throw why;
    }
    // The two ranges alone would let 3/3 through, though indexes end at N - 1.
    if (options.segment_index >= options.segment_count) {
        throw why;
    }
}

void check_prefix(const std::string& value) {
    bool printable = !value.empty() && value.size() <= max_prefix_bytes;
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned, they fail the second. Non-ASCII text is refused either way.
        printable = printable && c > ' ' && c < 0x7F;
    }
    if (!printable || value.starts_with(token_prefix)) {
        throw std::runtime_error("1 to 64 printable characters without blanks, not beginning with 'ravo:' (join "
                                 "tokens are not for load tests)");
    }
}

// A file to be written at the end must be creatable in its folder.
void check_writable(const char* name, const std::string& path) {
    if (path.empty()) {
        return;
    }
    // out/run.json is tested in out; a bare run.json has no parent path and is tested in the
    // current folder.
    const std::filesystem::path target(path);
    const std::string folder =
        target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // Creating a file takes write and search permission on the folder. Testing now reports a wrong
    // path before the run instead of after it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        refuse(name, "cannot create files in " + folder);
    }
}

// The order matters: check_profile settles options.seed, and ThinkTime is then built from the
// script and that seed. The host is tested for its form here, not resolved.
void check_cross(SwarmOptions& options) {
    if (!is_host_name_or_ipv4(options.transport_options.host)) {
        refuse("--host", "a numeric IPv4 address or a DNS name, not '" + options.transport_options.host + "'");
    }
    check_profile(options);
    try {
        options.think_time = ThinkTime(options.commands, options.seed);
    } catch (const std::runtime_error& error) {
        refuse("--commands", error.what());
    }
    if (!options.commands.empty() && options.login_prefix.empty()) {
        refuse("--commands", "commands need a login (--login-prefix)");
    }
    check_writable("--summary", options.summary_file);
    check_writable("--summary-text", options.summary_text_file);
    check_writable("--report", options.report_file);
    if (!options.events_dir.empty()) {
        // With an error_code, is_directory returns false for a path it cannot examine instead of
        // throwing. The folder must exist already.
        std::error_code error;
        if (!std::filesystem::is_directory(options.events_dir, error)) {
            refuse("--events-dir", "not a directory: " + options.events_dir);
        }
        if (::access(options.events_dir.c_str(), W_OK | X_OK) != 0) {
            refuse("--events-dir", "cannot create files in " + options.events_dir);
        }
    }
}

cli::Program swarm_program() {
    cli::Program program;
    program.name = "ravo-swarm";
    program.synopsis = "usage: ravo-swarm [--name value]...\n"
                       "       ravo-swarm merge FILE...\n"
                       "       ravo-swarm report FILE... > report.html\n"
                       "       ravo-swarm --help | --version\n";
    program.about = "Runs many client sessions against one server from one process and reports\n"
                    "the load test as JSON lines: \"progress\" every second and one \"summary\".\n"
                    "Each option takes a value, as the next word or after '=' (--port=30120);\n"
                    "a later value replaces an earlier one, but --commands and --commands-file\n"
                    "add to the script.\n";
    program.footer =
        "A session fails on an error, a refused login (\"login refused: TEXT\"), a\n"
        "result that does not come within 5000 ms, a join not made within 10000 ms\n"
        "of connecting, or a stop (SIGINT, SIGTERM) before it joined (\"not joined:\n"
        "signal\"). A check is a login or command and its result, counted by verb.\n"
        "The test fails when no session joined or a threshold is breached; without\n"
        "the two --max-failed options, one failed session or check fails it.\n"
        "\n"
        "At the end a table of the summary for people goes to standard error when it\n"
        "is a terminal (and to --summary-text FILE).\n"
        "\n"
        "Exit status: 0 when every threshold held, 1 when one was breached, 2 after\n"
        "an error (a message on standard error), also after a stop (SIGINT, SIGTERM)\n"
        "while waiting for --start-at, before any session started.\n";
    program.wording.missing_value = [](const std::string& option) { return option + ": missing value"; };
    program.wording.unknown_option = [](const std::string& option) {
        return option + ": unknown option (see --help)";
    };
    program.wording.extra_word = program.wording.unknown_option;
    // The kind of fault is ignored, so a bad number reads the same here as it does from
    // option_number.
    program.wording.bad_number = [](NumberFault, const std::string& text, std::uint32_t min, std::uint32_t max) {
        return number_refusal(text, min, max);
    };
    return program;
}

// Every option and command: its name, values, default and help, bound to
// `options`.
void describe(cli::CommandLine& line, SwarmOptions& options) {
    using cli::Completion;
    // The callbacks below keep references to fields of `options` and `transport`, so the object
    // must not move or end before parsing is done.
    net::TransportOptions& transport = options.transport_options;
    const auto number = [&line](const char* name, const char* kind, const char* help, std::uint32_t& target,
                                std::uint32_t min, std::uint32_t max) {
        // The default shown in the help is the field's value at this moment, so `options` must
        // still hold its defaults when describe runs.
        line.value(name, kind, help, std::to_string(target),
                   [&target, min, max](const std::string& value) { target = option_number(value, min, max); });
    };
    const auto switched = [&line](const char* name, const char* help, bool& target) {
        line.value(
            name, "0|1", help, "0", [&target](const std::string& value) { target = flag(value); },
            Completion::of({"0", "1"}));
    };
    line.text("--host", transport.host, "HOST",
              "server: numeric IPv4 address or DNS name, resolved once at start, its IPv4 address used",
              transport.host, Completion::of({"127.0.0.1", "localhost"}));
    number("--port", "N", "server port, 1-65535", options.port, 1, 65535);
    describe_profile(line, options);
    number("--connect-timeout-ms", "N", "a session still connecting then fails, 1-600000",
           options.connect_timeout_ms, 1, 600000);
    line.value("--login-prefix", "P",
               "session i logs in as P and i, zero-padded to 4 digits: bot-0001; with --stages or "
               "--arrival-rate, the session in slot i",
               "no login", [&options](const std::string& value) {
                   check_prefix(value);
                   options.login_prefix = value;
               });
    // Adds to options.commands, as --commands-file does, so the order of these options on the
    // command line is the order of the script.
    line.value("--commands", "'a;b'",
               "commands every session sends, \"pause N\" waits N ms, \"pause A-B\" a random time from A to B ms",
               "none", [&options](const std::string& value) { append_commands(value, options.commands); });
    line.value(
        "--commands-file", "FILE", "commands, one per line", "none",
        [&options](const std::string& value) {
            try {
                append_commands_file(value, options.commands);
            } catch (const std::runtime_error& error) {
                throw std::runtime_error(std::string(error.what()) + " " + value);
            }
        },
        Completion::file());
    switched("--shared-world", "ask for the shared world frame", options.shared_world);
    switched("--vehicles", "ask for vehicle replication", options.vehicles);
    line.value("--vehicle-drive", "N", "speed of driving a vehicle the server hands over, 0-80, 0 = off", "0",
               [&options](const std::string& value) {
                   options.vehicle_drive = static_cast<float>(option_number(value, 0, 80));
               });
    number("--threads", "T", "event loops, sessions spread over them, 1-64", options.threads, 1, 64);
    line.value(
        "--io", "auto|uring|epoll",
        "how plain sessions read and write: io_uring (one system call per turn of a loop), epoll, "
        "or auto: io_uring where the kernel allows it",
        "auto",
        [&options](const std::string& value) {
            const std::optional<IoChoice> choice = net::io_choice_named(value);
            if (!choice) throw std::runtime_error("auto, uring or epoll, not '" + value + "'");
            options.io = *choice;
        },
        Completion::of({"auto", "uring", "epoll"}));
    switched("--tls", "TLS 1.3 without verification", transport.tls);
    line.value("--tls-pin", "sha256/...", "TLS, require this key pin", "none",
               [&transport](const std::string& value) {
                   // A pin turns TLS on by itself, and so does --tls-ca, so --tls 1 is not needed
                   // beside them.
                   transport.tls_pin = value;
                   transport.tls = true;
               });
    line.value(
        "--tls-ca", "FILE|system", "TLS, verify the server against these CAs", "none",
        [&transport](const std::string& value) {
            transport.tls_ca = value;
            transport.tls = true;
        },
        Completion::file());
    line.value("--segment", "I/N", "run sessions I, I+N, I+2N, ... of the test", "0/1",
               [&options](const std::string& value) { parse_segment(value, options); });
    line.text("--summary", options.summary_file, "FILE", "also write the summary line to FILE", "none",
              Completion::file());
    line.text("--events-dir", options.events_dir, "DIR",
              "one event file per session, as ravo-client writes them: DIR/session-NNNN.jsonl", "off",
              Completion::directory());
    // The threshold options come from the rule table, so a rule added there with an option name
    // gets its option here. A rule with an empty name has no option and is passed over.
    for (const ThresholdRule& rule : threshold_rules()) {
        if (rule.option.empty()) {
            continue;
        }
        const std::string name(rule.option);
        const std::uint32_t most = rule.most;
        if (rule.kind == LimitKind::count) {
            // rule.count is a pointer to member: the reference to the field is bound now and
            // `most` is copied, so the callback does not use `rule` later.
            line.value(name, "N", std::string(rule.help), "none",
                       [&target = options.*rule.count, most](const std::string& value) {
                           target = option_number(value, 0, most);
                       });
        } else {
            line.value(name, "N|P%", std::string(rule.help), "0",
                       [&target = options.*rule.allowance, most](const std::string& value) {
                           target = allowance(value, most);
                       });
        }
    }
    // --- distributed runs: the options of segments started on several machines ---
    line.value(
        "--start-at", "TIME",
        "wait until TIME, a UTC time YYYY-MM-DDTHH:MM:SSZ or +Ns / +Nm from now, then start; up to 60 s past "
        "starts at once",
        "at once",
        [&options](const std::string& value) {
            try {
                // The clock is read while the option is parsed, so +30s counts from that moment
                // and not from when the wait begins.
                options.start_at_ms = parse_start_at(value, wall_clock_ms());
            } catch (const std::runtime_error& error) {
                throw cli::UsageError(error.what());  // it names the option
            }
        },
        Completion::of({"+30s", "+2m"}));
    // --- end of distributed runs ---
    // The results for people.
    line.text("--summary-text", options.summary_text_file, "FILE",
              "also write the table of the summary for people to FILE", "none", Completion::file());
    line.text("--report", options.report_file, "FILE",
              "write an HTML report of the run (charts over time and the summary) to FILE", "none",
              Completion::file());

    line.command(
        "merge", "FILE...", "add up the summaries of the segments of one test and print the merged summary",
        [&options](const std::vector<std::string>& files) {
            if (files.empty()) {
                throw cli::UsageError("merge: give the summary files to merge");
            }
            // A command that is not empty makes parse_swarm_options skip check_cross, so the rules
            // for a run are not applied to merge and report.
            options.command = "merge";
            options.command_files = files;
        },
        Completion::file_named("*.json"));
    line.command(
        "report", "FILE...", "write one HTML page (no network needed to open it) of the runs whose output (progress and summary lines) "
        "the files hold, the segments of one test added up",
        [&options](const std::vector<std::string>& files) {
            if (files.empty()) {
                throw cli::UsageError("report: give the result files of the run");
            }
            options.command = "report";
            options.command_files = files;
        },
        Completion::file_named("*.json*"));
}
} // namespace

// Steps through the numbers of the whole test: with 8 sessions, segment 1/3 gives 1, 4 and 7. A
// segment index at or past `sessions` gives an empty list.
std::vector<std::uint32_t> SwarmOptions::own_sessions() const {
    std::vector<std::uint32_t> own;
    for (std::uint64_t i = segment_index; i < sessions; i += segment_count) {
        own.push_back(static_cast<std::uint32_t>(i));
    }
    return own;
}

// Stages win over an arrival rate, and the ramp is what is left when neither is set. After
// check_profile the two are not both set.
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

// Staged sessions without an explicit --duration-ms get UINT32_MAX, about 49 days, which leaves
// their end to the profile. The list of given names is consulted because the default 4000 cannot
// be told from a typed 4000.
std::uint32_t SwarmOptions::session_duration_ms() const {
    const bool until_ended = !stages.empty() && std::find(profile_given.begin(),
                                                          profile_given.end(), "--duration-ms") ==
                                                    profile_given.end();
    return until_ended ? UINT32_MAX : duration_ms;
}

// In a staged test the slots are counted, since ended sessions are replaced there; the other kinds
// use arrivals().
std::uint64_t SwarmOptions::test_sessions() const {
    const LoadProfile profile = load_profile();
    return profile.kind() == LoadProfile::Kind::staged ? profile.slots() : profile.arrivals();
}

// An empty result stands for no login; otherwise the prefix bot- and index 1 give bot-0001.
std::string SwarmOptions::login_of(std::uint64_t index) const {
    if (login_prefix.empty()) {
        return {};
    }
    return numbered(login_prefix, index);
}

// Pads the index to the width of the highest slot number of the whole test, at least 4 digits:
// 10000 sessions end at 9999 and keep 4, 100000 end at 99999 and take 5, so 7 becomes 00007. The
// segment plays no part, so segments started with the same profile options agree on the names.
std::string SwarmOptions::numbered(const std::string& prefix, std::uint64_t index) const {
    std::uint64_t slots = arrival_rate != 0 ? max_sessions : sessions;
    if (!stages.empty()) {
        slots = std::max_element(stages.begin(), stages.end(), [](const Stage& a, const Stage& b) {
                    return a.target < b.target;
                })->target;
    }
    // Keeps slots - 1 from wrapping around when the count is 0.
    slots = std::max<std::uint64_t>(1, slots);
    const std::size_t width = std::max<std::size_t>(4, std::to_string(slots - 1).size());
    std::string digits = std::to_string(index);
    // The min keeps the unsigned subtraction from wrapping when the index has more digits than the
    // width; the index is then written in full.
    return prefix + std::string(width - std::min(width, digits.size()), '0') + digits;
}

SwarmOptions parse_swarm_options(const std::vector<std::string>& arguments) {
    SwarmOptions options;
    cli::CommandLine line(swarm_program());
    describe(line, options);
    options.request = line.parse(arguments);
    if (options.request == cli::Request::run && options.command.empty()) {
        check_cross(options);
    }
    return options;
}

// A default-built SwarmOptions is bound because describe reads defaults shown in the help from it.
// It is declared before `line`, which refers to it, and so outlives it.
std::string swarm_text(cli::Request request) {
    SwarmOptions defaults;
    cli::CommandLine line(swarm_program());
    describe(line, defaults);
    return line.text(request);
}

std::string swarm_usage() {
    return swarm_text(cli::Request::help);
}

} // namespace ravo::swarm
