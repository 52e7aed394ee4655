// ravo-swarm's load profiles against a real ravo-server: stages that ramp
// up and end the newest sessions first, segments and iterations that add up,
// arrivals dropped for want of a slot, and random think time.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts a fresh ravo-server for each test, runs the swarm program against it as a child process
// and compares two accounts of the same run: the JSON lines the swarm prints and the event lines
// the server hands back from stop(). last_line takes the summary from the swarm's output, and
// read_log turns the server's lines into orders and times by account. The server is stopped after
// the swarm processes have exited, so that the log holds the last sessions' ends too. The tests
// with segments also pass the parts' summary files to the swarm's merge command and check that the
// sums agree.
const std::string swarm = test::swarm_program();
const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";
const std::string sample_data = std::string(RAVO_SOURCE_DIR) + "/examples/data";

// Takes the last parsed line because the swarm prints its summary last. Empty output is recorded
// as a failure, and an empty object is returned since back() needs at least one element. The check
// is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
json last_line(const std::string& text) {
    const auto lines = test::parse_events(text);
    EXPECT_FALSE(lines.empty());
    return lines.empty() ? json::object() : lines.back();
}

// Milliseconds of the day of a server event's "time" (…THH:MM:SS.mmmZ).
std::uint64_t ms_of(const json& event) {
    const std::string time = event.at("time");
    // The fields stand at fixed offsets after the T. For 01:02:03.045Z the sum is 3600000 + 120000
    // + 3000 + 45 = 3723045. The date is dropped, so two results compare only within one day.
    const std::string clock = time.substr(time.find('T') + 1);
    return std::stoull(clock.substr(0, 2)) * 3600000 + std::stoull(clock.substr(3, 2)) * 60000 +
           std::stoull(clock.substr(6, 2)) * 1000 + std::stoull(clock.substr(9, 3));
}

// The lists keep repeats, so an account that logs in twice stands in logins twice, while the maps
// hold the time of its latest event.
struct ServerLog {
    std::vector<std::string> logins;                    // accounts, in order
    std::vector<std::string> lefts;                     // accounts, in order
    std::map<std::string, std::uint64_t> login_ms;      // by account
    std::map<std::string, std::uint64_t> left_ms;       // by account
};

// Joins the two kinds of event by connection number: a login stores its account under the
// connection, and a later left event looks it up there. The ends of connections without a
// successful login are therefore left out.
ServerLog read_log(const std::vector<std::string>& lines) {
    ServerLog log;
    std::map<std::uint64_t, std::string> account_of;  // by connection
    for (const std::string& line : lines) {
        // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
        // object and is skipped.
        const json event = json::parse(line, nullptr, false);
        if (!event.is_object()) continue;
        if (event["event"] == "login" && event["ok"] == true) {
            const std::string account = event["account"];
            account_of[event["connection"]] = account;
            log.logins.push_back(account);
            log.login_ms[account] = ms_of(event);
        } else if (event["event"] == "left" && account_of.contains(event["connection"])) {
            const std::string account = account_of[event["connection"]];
            log.lefts.push_back(account);
            log.left_ms[account] = ms_of(event);
        }
    }
    return log;
}

TEST(SwarmProfileTest, StagesRampUpAndEndTheNewestFirst) {
    test::ScratchDir scratch;
    // The sessions all come from this one machine, so the limit per address has to leave room for
    // the ten of them, just as the capacity does.
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--capacity", "100", "--players-per-address", "100", "--data", sample_data});
    // Up to 10 sessions in 500 ms, hold, down to none over 500 ms: without
    // --duration-ms each stays until the profile ends it.
    const auto run = test::run_process(
        swarm, {"--port", server.port(), "--login-prefix", "bot-", "--stages",
                "500ms:10,300ms:10,500ms:0"},
        std::nullopt, 30s);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const json summary = last_line(run.out);
    EXPECT_EQ(summary["test_sessions"], 10);
    EXPECT_EQ(summary["started"], 10);
    EXPECT_EQ(summary["joined"], 10);
    EXPECT_EQ(summary["ended"], 10);
    EXPECT_EQ(summary["failures"], json::object());
    const ServerLog log = read_log(server.stop());
    // The loop below indexes both lists up to 9, so a wrong size has to stop the test here.
    ASSERT_EQ(log.logins.size(), 10u);
    ASSERT_EQ(log.lefts.size(), 10u);
    // Sessions start in the slots' order, and the ramp down ends them newest
    // first (50 ms apart both ways).
    for (std::size_t i = 0; i < 10; ++i) {
        // One digit after three zeros gives the four-digit account number, which works because i
        // stays below 10.
        EXPECT_EQ(log.logins[i], "bot-000" + std::to_string(i));
        // For i = 0 the first to leave must be logins[9], bot-0009; for i = 9 the last to leave is
        // bot-0000.
        EXPECT_EQ(log.lefts[i], log.logins[9 - i]);
    }
}

TEST(SwarmProfileTest, StagedSegmentsWithIterationsAddUpToTheWholeTest) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--capacity", "200", "--players-per-address", "200", "--unjoined-per-address", "64",
                                "--data", sample_data});
    // 40 slots of the 50 sample accounts, two sessions each: every slot logs
    // in with its own account both times.
    std::vector<std::unique_ptr<test::BackgroundProcess>> parts;
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        files.push_back(scratch.file("part-" + std::to_string(i) + ".json"));
        // The constructor does not wait for the program to end, so both segments run side by side
        // against one server, like one test spread over two processes.
        parts.push_back(std::make_unique<test::BackgroundProcess>(
            swarm, std::vector<std::string>{
                       "--port", server.port(), "--login-prefix", "bot-", "--stages",
                       "300ms:40,2s:40,200ms:0", "--iterations", "2", "--duration-ms", "300",
                       "--threads", "2", "--segment", std::to_string(i) + "/2", "--summary",
                       files.back(), "--commands", "who"}));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto result = parts[i]->wait(60s);
        ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
        const json part = last_line(result.out);
        EXPECT_EQ(part["test_sessions"], 40);
        EXPECT_EQ(part["started"], 40) << part;  // 20 slots, 2 sessions each
        EXPECT_EQ(part["segments"], json({std::to_string(i) + "/2"}));
    }
    // The merge reads the parts' summary files, so it has to come after the loop that waits for
    // both parts to exit.
    std::vector<std::string> merge_args = {"merge"};
    merge_args.insert(merge_args.end(), files.begin(), files.end());
    const auto merging = test::run_process(swarm, merge_args);
    ASSERT_EQ(merging.exit_status, 0) << merging.err;
    const json merged = last_line(merging.out);
    // 40 slots with 2 iterations each make 80 sessions, 40 from either part.
    EXPECT_EQ(merged["sessions"], 80);
    EXPECT_EQ(merged["started"], 80);
    EXPECT_EQ(merged["ended"], 80);
    EXPECT_EQ(merged["failures"], json::object());
    EXPECT_EQ(merged["checks"]["login"]["ok"], 80);
    const ServerLog log = read_log(server.stop());
    std::map<std::string, int> sessions_of;
    for (const std::string& account : log.logins) ++sessions_of[account];
    EXPECT_EQ(sessions_of.size(), 40u);
    for (const auto& [account, count] : sessions_of) {
        // Comparing as text works because the numbers are padded to four digits: bot-0039 sorts
        // before bot-0040. Together with the 40 distinct accounts and the count of 2, this shows
        // that the segments shared no slot and left none out.
        EXPECT_LT(account, "bot-0040");
        EXPECT_EQ(count, 2) << account;
    }
}

TEST(SwarmProfileTest, ArrivalsFindingNoFreeSlotAreDroppedAndCounted) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--capacity", "100", "--players-per-address", "100", "--data", sample_data});
    std::vector<std::unique_ptr<test::BackgroundProcess>> parts;
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        files.push_back(scratch.file("part-" + std::to_string(i) + ".json"));
        parts.push_back(std::make_unique<test::BackgroundProcess>(
            swarm, std::vector<std::string>{
                       "--port", server.port(), "--login-prefix", "bot-", "--arrival-rate",
                       "50/s", "--arrival-duration", "1s", "--max-sessions", "6",
                       "--duration-ms", "1500", "--segment", std::to_string(i) + "/2",
                       "--summary", files.back()}));
    }
    std::uint64_t dropped = 0;
    for (auto& part : parts) {
        const auto result = part->wait(60s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const auto lines = test::parse_events(result.out);
        // The first line is checked as progress and the last as the summary, so there must be two
        // separate lines.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines.front().contains("dropped_arrivals")) << lines.front();
        const json summary = lines.back();
        // 25 arrivals in 1 s for 3 slots whose sessions hold them 1500 ms
        // each: one session per slot, and the run outlasts the first
        // progress line by half a second however slow the machine.
        EXPECT_EQ(summary["sessions"], 25);
        EXPECT_EQ(summary["test_sessions"], 50);
        EXPECT_EQ(summary["started"].get<std::uint64_t>() +
                      summary["dropped_arrivals"].get<std::uint64_t>(),
                  25u)
            << summary;
        // An upper bound, since the sum above already ties the number started to the number
        // dropped.
        EXPECT_LE(summary["started"].get<std::uint64_t>(), 3u);
        // A dropped arrival is counted under its own name and is neither a session not started nor
        // a failed one; the exit status stays 0 as well.
        EXPECT_EQ(summary["not_started"], 0);
        EXPECT_EQ(summary["failed"], 0);
        dropped += summary["dropped_arrivals"].get<std::uint64_t>();
    }
    std::vector<std::string> merge_args = {"merge"};
    merge_args.insert(merge_args.end(), files.begin(), files.end());
    const auto merging = test::run_process(swarm, merge_args);
    ASSERT_EQ(merging.exit_status, 0) << merging.err;
    const json merged = last_line(merging.out);
    EXPECT_EQ(merged["dropped_arrivals"], dropped);
    // 50 arrivals per second for 1 s make 50 in the whole test, and each of them was either
    // started or dropped.
    EXPECT_EQ(merged["started"].get<std::uint64_t>() + dropped, 50u);
}

TEST(SwarmProfileTest, ThinkTimeIsTheSwarmsAndTheClientScriptIsUnchanged) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--capacity", "100", "--players-per-address", "100", "--data", sample_data});
    // The duration is 0, so the 300 ms measured below must come from the script's pause.
    const auto run = test::run_process(
        swarm, {"--port", server.port(), "--login-prefix", "bot-", "--sessions", "4",
                "--commands", "pause 300-400;who", "--duration-ms", "0", "--seed", "3"},
        std::nullopt, 30s);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(last_line(run.out)["checks"]["who"]["ok"], 4);
    const ServerLog log = read_log(server.stop());
    // Without this size check an empty map would let the loop pass without comparing anything.
    ASSERT_EQ(log.left_ms.size(), 4u);
    // Only the lower end of the range is checked, because the login, the command and the leaving
    // add time of their own to the pause.
    for (const auto& [account, left] : log.left_ms) {
        // The session waited its pause before "who" and only then ended.
        EXPECT_GE(left - log.login_ms.at(account), 300u) << account;
    }

    // ravo-client's script knows only "pause N": the range is a bad number.
    test::ServerProcess again(server_program, scratch.path() / "again.jsonl",
                              {"--data", sample_data});
    const auto plain = test::run_process(
        client, {"--port", again.port(), "--login", "demo", "--commands", "pause 1-2"},
        std::nullopt, 20s);
    EXPECT_EQ(plain.exit_status, 1);
    EXPECT_EQ(plain.err, "invalid numeric argument\n");
}

} // namespace
} // namespace ravo
