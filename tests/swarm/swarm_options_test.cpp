/*
 * Feeds argument vectors to parse_swarm_options and checks one of two outcomes: the fields of the
 * SwarmOptions that come back, or the message of the refusal, which test::error_of returns as a
 * string. The accepted lines come first and cover defaults, both spellings of an option, the merge
 * and report commands and the padding of logins. The refused lines are a parameterized table in
 * which each entry pairs its arguments with the full message. The remaining tests take hosts, the
 * start time, the choice of I/O and the usage text one by one, and no test depends on state left
 * by another.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "swarm/options/swarm_options.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

TEST(SwarmOptionsTest, DefaultsAndValues) {
    const SwarmOptions defaults = parse_swarm_options({});
    EXPECT_EQ(defaults.port, 30120u);
    EXPECT_EQ(defaults.sessions, 1u);
    EXPECT_EQ(defaults.ramp_per_second, 1000u);
    EXPECT_EQ(defaults.duration_ms, 4000u);
    EXPECT_EQ(defaults.threads, 1u);
    EXPECT_EQ(defaults.transport_options.host, "127.0.0.1");
    EXPECT_FALSE(defaults.max_join_ms_p95.has_value());

    // The values are chosen so that the parsed form differs from the written one: a list is split,
    // a share becomes a scaled number, and a pin implies TLS.
    const SwarmOptions options = parse_swarm_options(
        {"--sessions", "10", "--segment", "2/4", "--login-prefix", "bot-", "--commands",
         "a; b", "--tls-pin", "sha256/x", "--max-failed-sessions", "2", "--max-failed-checks",
         "1.5%", "--connect-timeout-ms", "250"});
    EXPECT_EQ(options.own_sessions(), (std::vector<std::uint32_t>{2, 6}));
    // login_of takes the index within the whole test, not the position within the segment, so
    // session 6 is the second of this segment and still gets the number 6. Ten sessions would need
    // one digit, yet the number is padded to four.
    EXPECT_EQ(options.login_of(6), "bot-0006");
    // The separator is the semicolon, and the blank after it does not become part of the second
    // command.
    EXPECT_EQ(options.commands, (std::vector<std::string>{"a", "b"}));
    // No --tls was given: the pin alone switches TLS on.
    EXPECT_TRUE(options.transport_options.tls);
    EXPECT_EQ(options.max_failed_sessions.value, 2u);
    EXPECT_FALSE(options.max_failed_sessions.percent);
    // A share is kept as an integer in hundredths of a percent, so 1.5% becomes 150. Only the
    // percent flag tells it from a count of 150 failures.
    EXPECT_EQ(options.max_failed_checks.value, 150u);
    EXPECT_TRUE(options.max_failed_checks.percent);
    EXPECT_EQ(options.connect_timeout_ms, 250u);
    EXPECT_EQ(defaults.connect_timeout_ms, 5000u);
    // With the value 0 nothing is tolerated by default, whether it is read as a count or as a
    // share.
    EXPECT_EQ(defaults.max_failed_sessions.value, 0u);
    EXPECT_EQ(defaults.max_failed_checks.value, 0u);
}

// An option may take its value from the next argument or from behind an equals sign, and both
// spellings can be mixed on one line. A repeated single-valued option overwrites the earlier
// value, while --commands collects.
TEST(SwarmOptionsTest, ValuesAfterAnEqualsSignAndTheLaterOneCounts) {
    const SwarmOptions options = parse_swarm_options(
        {"--sessions=10", "--port", "1", "--port=2", "--login-prefix=a=b", "--commands=who", "--commands", "say x",
         "--max-failed-checks=1%", "--tls=1"});
    EXPECT_EQ(options.sessions, 10u);
    EXPECT_EQ(options.port, 2u);
    // Only the first equals sign separates name and value; later ones belong to the value.
    EXPECT_EQ(options.login_prefix, "a=b");
    // Repeated --commands append in the order of the line instead of replacing each other.
    EXPECT_EQ(options.commands, (std::vector<std::string>{"who", "say x"}));
    // text() turns the stored number back into the form a user would type, without needless
    // decimals.
    EXPECT_EQ(options.max_failed_checks.text(), "1%");
    EXPECT_TRUE(options.transport_options.tls);
    EXPECT_EQ(options.request, cli::Request::run);
    // --help ends the line: what follows is not looked at.
    EXPECT_EQ(parse_swarm_options({"--help", "--sessions", "0"}).request, cli::Request::help);
    EXPECT_EQ(parse_swarm_options({"--version"}).request, cli::Request::version);
}

// The command word counts only as the first argument. From there on everything is a file name,
// even words that look like options, so "--sessions" and "-" end up in command_files.
TEST(SwarmOptionsTest, MergeAndReportTakeTheirFilesAsTheyAre) {
    const SwarmOptions merge = parse_swarm_options({"merge", "a.json", "--sessions", "-"});
    EXPECT_EQ(merge.command, "merge");
    EXPECT_EQ(merge.command_files, (std::vector<std::string>{"a.json", "--sessions", "-"}));
    const SwarmOptions report = parse_swarm_options({"report", "run.jsonl"});
    EXPECT_EQ(report.command, "report");
    EXPECT_EQ(report.command_files, (std::vector<std::string>{"run.jsonl"}));
    // Here "merge" is the value of --login-prefix and must not be mistaken for the command.
    EXPECT_EQ(parse_swarm_options({"--login-prefix", "merge"}).command, "");
    EXPECT_EQ(test::error_of([] { (void)parse_swarm_options({"merge"}); }), "merge: give the summary files to merge");
    EXPECT_EQ(test::error_of([] { (void)parse_swarm_options({"report"}); }), "report: give the result files of the run");
    // Once an option has come first, the word is parsed as an option itself and refused as
    // unknown.
    EXPECT_EQ(test::error_of([] { (void)parse_swarm_options({"--port", "1", "merge", "a.json"}); }),
              "merge: unknown option (see --help)");
}

// The width follows the session total rather than the index at hand: 20000 sessions end at 19999,
// which needs five digits, so 7 becomes 00007 and all logins of the test have the same length.
TEST(SwarmOptionsTest, LoginsArePaddedForTheWholeTest) {
    const SwarmOptions options = parse_swarm_options({"--sessions", "20000", "--login-prefix", "p"});
    EXPECT_EQ(options.login_of(7), "p00007");
    EXPECT_EQ(options.login_of(19999), "p19999");
    // Without a prefix a session has no login, and login_of says so with an empty string.
    EXPECT_EQ(parse_swarm_options({}).login_of(0), "");
}

// One command line that must be refused, with the complete text of the refusal.
struct RefusedCase {
    std::vector<std::string> arguments;
    std::string message;
};

class SwarmOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SwarmOptionsRefusedTest, SaysWhichOptionAndWhy) {
    // The whole message is compared, so rewording one means changing the table too. If the line
    // were accepted, error_of would return an empty string and the case would fail as well. The
    // lambda needs no capture because GetParam is static.
    EXPECT_EQ(test::error_of([] { (void)parse_swarm_options(GetParam().arguments); }),
              GetParam().message);
}

// Numbers sit just outside their range, such as 100001 sessions or 65 threads. Segment 3/4 is well
// formed but empty with two sessions, since the indices 0 and 1 leave the remainders 0 and 1. The
// file cases rely on /nonexistent being absent on the machine that runs them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwarmOptionsRefusedTest,
    ::testing::Values(
        RefusedCase{{"--sessions", "0"},
                    "--sessions: a number from 1 to 100000 (digits only), not '0'"},
        RefusedCase{{"--sessions", "100001"},
                    "--sessions: a number from 1 to 100000 (digits only), not '100001'"},
        RefusedCase{{"--port", "-1"}, "--port: a number from 1 to 65535 (digits only), not '-1'"},
        RefusedCase{{"--threads", "65"}, "--threads: a number from 1 to 64 (digits only), not '65'"},
        RefusedCase{{"--io", "io_uring"}, "--io: auto, uring or epoll, not 'io_uring'"},
        RefusedCase{{"--shared-world", "yes"}, "--shared-world: 0 or 1, not 'yes'"},
        RefusedCase{{"--segment", "4/4"}, "--segment: I/N with 0 <= I < N <= 100000, not '4/4'"},
        RefusedCase{{"--segment", "1"}, "--segment: I/N with 0 <= I < N <= 100000, not '1'"},
        RefusedCase{{"--sessions", "2", "--segment", "3/4"},
                    "--segment: segment 3 of 4 holds none of the 2 sessions"},
        RefusedCase{{"--host", "server_1"}, "--host: a numeric IPv4 address or a DNS name, not 'server_1'"},
        RefusedCase{{"--host", "::1"}, "--host: a numeric IPv4 address or a DNS name, not '::1'"},
        RefusedCase{{"--host", "10.0.0.300"},
                    "--host: a numeric IPv4 address or a DNS name, not '10.0.0.300'"},
        RefusedCase{{"--host", "-ravo.example"},
                    "--host: a numeric IPv4 address or a DNS name, not '-ravo.example'"},
        RefusedCase{{"--start-at", "tomorrow"},
                    "--start-at: a UTC time YYYY-MM-DDTHH:MM:SSZ or +Ns / +Nm from now, not 'tomorrow'"},
        RefusedCase{{"--login-prefix", "ravo:x"},
                    "--login-prefix: 1 to 64 printable characters without blanks, not beginning "
                    "with 'ravo:' (join tokens are not for load tests)"},
        RefusedCase{{"--commands", "who"}, "--commands: commands need a login (--login-prefix)"},
        RefusedCase{{"--commands-file", "/nonexistent/x"},
                    "--commands-file: cannot read commands file /nonexistent/x"},
        RefusedCase{{"--events-dir", "/nonexistent/x"},
                    "--events-dir: not a directory: /nonexistent/x"},
        RefusedCase{{"--summary", "/nonexistent/x/summary.json"},
                    "--summary: cannot create files in /nonexistent/x"},
        RefusedCase{{"--max-failed-checks", "5x"},
                    "--max-failed-checks: a count from 0 to 100000 or a share like 1% or 0.5% "
                    "(at most 100%), not '5x'"},
        RefusedCase{{"--max-failed-sessions", "101%"},
                    "--max-failed-sessions: a count from 0 to 100000 or a share like 1% or 0.5% "
                    "(at most 100%), not '101%'"},
        RefusedCase{{"--connect-timeout-ms", "0"},
                    "--connect-timeout-ms: a number from 1 to 600000 (digits only), not '0'"},
        RefusedCase{{"--duration-ms"}, "--duration-ms: missing value"},
        RefusedCase{{"--frobnicate", "1"}, "--frobnicate: unknown option (see --help)"}));

// A trailing dot, as in a fully qualified DNS name, is accepted, and the host is kept exactly as
// written.
TEST(SwarmOptionsTest, HostIsANumericAddressOrADnsName) {
    for (const char* host : {"127.0.0.1", "localhost", "ravo-server", "ravo-server.load.svc.cluster.local",
                             "ravo-server.load.svc.cluster.local.", "a1.b-2.c"}) {
        EXPECT_EQ(parse_swarm_options({"--host", host}).transport_options.host, host);
    }
}

TEST(SwarmOptionsTest, StartAtIsAMomentOnTheWallClock) {
    EXPECT_FALSE(parse_swarm_options({}).start_at_ms.has_value());
    const SwarmOptions options = parse_swarm_options({"--start-at", "+30s"});
    ASSERT_TRUE(options.start_at_ms.has_value());
    // The relative time has already been added to the current clock: an offset alone would be
    // 30000, while the bound is in the range of milliseconds since the Unix epoch.
    EXPECT_GT(*options.start_at_ms, 1'700'000'000'000);
}

TEST(SwarmOptionsTest, IoIsAutoUnlessAsked) {
    EXPECT_EQ(parse_swarm_options({}).io, IoChoice::automatic);
    const std::pair<const char*, IoChoice> cases[] = {
        {"auto", IoChoice::automatic}, {"uring", IoChoice::uring}, {"epoll", IoChoice::epoll}};
    for (const auto& [word, choice] : cases) {
        EXPECT_EQ(parse_swarm_options({"--io", word}).io, choice) << word;
    }
}

// The names are listed by hand, so a new option is covered here only once it is added to the list.
TEST(SwarmOptionsTest, UsageNamesEveryOption) {
    const std::string usage = swarm_usage();
    for (const char* name :
         {"--host", "--port", "--sessions", "--ramp-per-second", "--duration-ms", "--login-prefix",
          "--commands", "--commands-file", "--shared-world", "--vehicles", "--vehicle-drive",
          "--threads", "--tls", "--tls-pin", "--tls-ca", "--segment", "--summary", "--events-dir",
          "--max-join-ms-p95", "--max-rtt-ms-p99", "--max-failed-sessions", "--max-failed-checks",
          "--connect-timeout-ms", "--start-at", "--io", "merge"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
}

} // namespace
} // namespace ravo::swarm
