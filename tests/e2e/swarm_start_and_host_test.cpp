// ravo-swarm's options for segments on several machines: a server given by
// its DNS name, and a common start time that every segment waits for.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs ravo-swarm as a child process and judges it by exit status, standard output and standard
// error. One test lets four sessions join a real server, one passes a host name that cannot be
// resolved, and one interrupts the wait for the start with a signal. Start times are handled as
// UTC text, which the first test both passes to the program and compares at the end.
const std::string swarm = test::swarm_program();
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";

// Each line overwrites the one before, so the final one remains. A closing newline adds no empty
// line, and empty output gives an empty string.
std::string last_line(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) last = line;
    return last;
}

// The wall clock in whole seconds since 1970.
long long unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fixed-width fields from year to second make text order equal time order, so results can be
// compared as strings. 0 gives 1970-01-01T00:00:00Z.
std::string utc(long long seconds) {
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&moment, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

TEST(SwarmStartAndHostTest, ADnsNameIsResolvedAndTheSegmentStartsAtTheTimeGiven) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", std::string(RAVO_SOURCE_DIR) + "/examples/data"});
    // The clock is cut to whole seconds, so the start is between one and two seconds ahead: at
    // 100.9 it is 102, 1.1 s away.
    const std::string start = utc(unix_seconds() + 2);
    const auto result = test::run_process(
        swarm,
        {"--host", "localhost", "--port", server.port(), "--sessions", "4", "--login-prefix", "bot-",
         "--duration-ms", "300", "--start-at", start},
        std::nullopt, 30s);
    ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
    const long long ended = unix_seconds();
    const json summary = json::parse(last_line(result.out));
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["joined"], 4) << summary;
    EXPECT_NE(result.err.find("waiting for the start at " + start + " (in "), std::string::npos) << result.err;
    // The test ended after the start it waited for.
    EXPECT_GE(utc(ended), start);
}

TEST(SwarmStartAndHostTest, ANameThatDoesNotResolveIsAnErrorNamingIt) {
    const auto result = test::run_process(swarm, {"--host", "ravo-server.invalid", "--duration-ms", "100"},
                                          std::nullopt, 30s);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    // rfind from position 0 matches only at the very beginning; the reason after the last colon is
    // left open.
    EXPECT_EQ(result.err.rfind("--host: cannot resolve 'ravo-server.invalid': ", 0), 0u) << result.err;
}

TEST(SwarmStartAndHostTest, AStopWhileWaitingEndsTheProgramAtOnce) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        // Ten minutes is far beyond the limits below, so an end within them comes from the signal
        // and not from the start time.
        test::BackgroundProcess run(swarm, {"--port", "9", "--start-at", "+600s"});
        // No such line is expected. The call is a pause of up to 1.5 s in which the program can
        // start and announce its wait before the signal is sent.
        ASSERT_TRUE(run.wait_for_line("never", 1500ms) == std::nullopt);
        ASSERT_NE(run.err().find("waiting for the start at "), std::string::npos) << run.err();
        const auto signalled = Clock::now();
        run.send_signal(signal_number);
        const auto result = run.wait(10s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_LT(Clock::now() - signalled, 5s);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("stopped while waiting for the start at "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(": no session started\n"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace ravo
