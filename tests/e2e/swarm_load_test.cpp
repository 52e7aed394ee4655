// Whole ravo-swarm load tests against a real ravo-server: segments that
// merge into one test, a clean stop on a signal, and the program's own
// command line.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/swarm_summary.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string swarm = test::swarm_program();
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";
const std::string sample_data = std::string(RAVO_SOURCE_DIR) + "/examples/data";


// A data directory with the accounts bot-0000 ... for `count` sessions.
std::string bot_data(const test::ScratchDir& scratch, int count) {
    const std::filesystem::path data = scratch.path() / "bots";
    std::filesystem::create_directory(data);
    std::ofstream accounts(data / "accounts");
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "bot-%04d", i);
        accounts << name << " open\n";
    }
    return data.string();
}

std::vector<std::string> load_args(const test::ServerProcess& server,
                                   std::vector<std::string> more) {
    std::vector<std::string> args = {"--port",         server.port(), "--login-prefix", "bot-",
                                     "--duration-ms",  "1500",        "--ramp-per-second",
                                     "200"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Which bucket of the fixed histogram holds `value` (0-15 exact, then 8 per
// power of two), to compare percentiles of two runs.
int bucket_of(std::uint64_t value) {
    if (value < 16) return static_cast<int>(value);
    int exponent = 63 - __builtin_clzll(value);
    return 16 + (exponent - 4) * 8 + static_cast<int>((value >> (exponent - 3)) & 7);
}

TEST(SwarmLoadTest, FourSegmentsMergeIntoWhatOneRunOfAllSessionsGives) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--capacity", "500", "--players-per-address", "500", "--unjoined-per-address", "256",
                                "--data", bot_data(scratch, 400)});

    // One process with all 400 sessions. On a slow server (a sanitizer
    // build, a loaded machine) some may fail to join in time: the test
    // allows it explicitly.
    const auto whole = test::run_process(
        swarm, load_args(server, {"--sessions", "400", "--threads", "2", "--summary",
                                  scratch.file("whole.json"), "--max-failed-sessions", "50%"}),
        std::nullopt, 60s);
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    const json one = test::summary_of(whole.out);

    // Four processes of 100 sessions each, at the same time, as on four
    // machines, each writing every session's events.
    std::vector<std::unique_ptr<test::BackgroundProcess>> parts;
    std::vector<std::string> files;
    const std::filesystem::path events = scratch.path() / "events";
    std::filesystem::create_directory(events);
    for (int i = 0; i < 4; ++i) {
        files.push_back(scratch.file("part-" + std::to_string(i) + ".json"));
        parts.push_back(std::make_unique<test::BackgroundProcess>(
            swarm, load_args(server, {"--sessions", "400", "--segment", std::to_string(i) + "/4",
                                      "--summary", files.back(), "--events-dir",
                                      events.string(), "--max-failed-sessions", "50%"})));
    }
    for (auto& part : parts) {
        const auto result = part->wait(60s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }
    std::vector<std::string> merge_args = {"merge"};
    merge_args.insert(merge_args.end(), files.begin(), files.end());
    const auto merging = test::run_process(swarm, merge_args);
    ASSERT_EQ(merging.exit_status, 0) << merging.err;
    const json merged = test::summary_of(merging.out);

    // Both runs account for every session. On a slow server (a sanitizer
    // build, a loaded machine) some may fail to join in time; the merge
    // must then count them exactly as the parts did.
    for (const json* run : {&one, &merged}) {
        EXPECT_EQ((*run)["test_sessions"], 400);
        EXPECT_EQ((*run)["sessions"], 400);
        EXPECT_EQ((*run)["started"], 400);
        EXPECT_EQ((*run)["ended"].get<int>() + (*run)["failed"].get<int>(), 400) << *run;
        EXPECT_GE((*run)["joined"].get<int>(), 200) << *run;
    }
    EXPECT_EQ(merged["segments"], json({"0/4", "1/4", "2/4", "3/4"}));
    // Every part's counts add up exactly in the merge.
    std::uint64_t records_in = 0;
    std::uint64_t rtt_count = 0;
    std::uint64_t joined = 0;
    std::uint64_t failed = 0;
    std::uint64_t max_join_us = 0;
    std::uint64_t max_rtt_us = 0;
    json failures = json::object();
    for (const std::string& file : files) {
        const json part = test::summary_of(test::read_file(file));
        EXPECT_EQ(part["sessions"], 100);
        records_in += part["records_in"].get<std::uint64_t>();
        rtt_count += part["rtt_ms"]["count"].get<std::uint64_t>();
        joined += part["joined"].get<std::uint64_t>();
        failed += part["failed"].get<std::uint64_t>();
        max_join_us = std::max(max_join_us, part["join_us"]["max"].get<std::uint64_t>());
        max_rtt_us = std::max(max_rtt_us, part["rtt_us"]["max"].get<std::uint64_t>());
        for (const auto& [text, count] : part["failures"].items()) {
            failures[text] = failures.value(text, 0) + count.get<int>();
        }
    }
    EXPECT_EQ(merged["records_in"], records_in);
    EXPECT_EQ(merged["rtt_ms"]["count"], rtt_count);
    EXPECT_EQ(merged["joined"], joined);
    EXPECT_EQ(merged["failed"], failed);
    EXPECT_EQ(merged["failures"], failures);
    EXPECT_EQ(merged["join_ms"]["count"], joined);
    EXPECT_EQ(merged["join_us"]["max"], max_join_us);
    EXPECT_EQ(merged["rtt_us"]["max"], max_rtt_us);

    // The merged percentiles agree, within one bucket, with the exact
    // percentiles of every value the 400 sessions wrote in their events.
    std::vector<std::uint64_t> joins;
    std::vector<std::uint64_t> rtts;
    for (const auto& entry : std::filesystem::directory_iterator(events)) {
        for (const json& event : test::parse_events(test::read_file(entry.path().string()))) {
            if (event["event"] == "active") joins.push_back(event["join_ms"].get<std::uint64_t>());
            if (event["event"] == "rtt") rtts.push_back(event["ms"].get<std::uint64_t>());
        }
    }
    ASSERT_EQ(joins.size(), joined);
    ASSERT_EQ(rtts.size(), rtt_count);
    ASSERT_FALSE(rtts.empty());
    std::sort(joins.begin(), joins.end());
    std::sort(rtts.begin(), rtts.end());
    auto exact = [](const std::vector<std::uint64_t>& sorted, double percent) {
        const auto rank = static_cast<std::size_t>(
            std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    };
    // The summary measures each interval between the same two loop turns as
    // the events, on a microsecond clock where the events take whole ms
    // stamps: the two differ by at most a ms (one bucket where buckets are
    // narrower). The merge's own figures are checked exactly above (counts,
    // and the maxima against the parts').
    const auto within = [](std::uint64_t a, std::uint64_t b, std::int64_t ms) {
        const auto apart = std::abs(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
        return apart <= ms || std::abs(bucket_of(a) - bucket_of(b)) <= 1;
    };
    for (const auto& [point, percent] :
         std::vector<std::pair<const char*, double>>{{"p50", 50}, {"p90", 90}, {"p95", 95}, {"p99", 99}}) {
        const auto join = merged["join_ms"][point].get<std::uint64_t>();
        const auto rtt = merged["rtt_ms"][point].get<std::uint64_t>();
        EXPECT_TRUE(within(exact(joins, percent), join, 1))
            << "join " << point << ": events " << exact(joins, percent) << ", summary " << join;
        EXPECT_TRUE(within(exact(rtts, percent), rtt, 1))
            << "rtt " << point << ": events " << exact(rtts, percent) << ", summary " << rtt;
    }
    const auto max_join = merged["join_ms"]["max"].get<std::uint64_t>();
    const auto max_rtt = merged["rtt_ms"]["max"].get<std::uint64_t>();
    EXPECT_TRUE(within(max_join, joins.back(), 1)) << max_join << " vs " << joins.back();
    EXPECT_TRUE(within(max_rtt, rtts.back(), 1)) << max_rtt << " vs " << rtts.back();
    // The microsecond forms count the same values; their whole ms are the
    // millisecond forms' figures.
    for (const char* name : {"join", "rtt"}) {
        const json& us = merged[std::string(name) + "_us"];
        const json& ms = merged[std::string(name) + "_ms"];
        EXPECT_EQ(us["count"], ms["count"]) << name;
        for (const char* point : {"p50", "p90", "p95", "p99", "max"}) {
            EXPECT_EQ(us[point].get<std::uint64_t>() / 1000, ms[point].get<std::uint64_t>())
                << name << " " << point;
        }
        EXPECT_LE(us["min"].get<std::uint64_t>(), us["mean"].get<std::uint64_t>()) << name;
        EXPECT_LE(us["mean"].get<std::uint64_t>(), us["max"].get<std::uint64_t>()) << name;
    }
}

// A vehicle the server hands over is driven and reported as by ravo-client:
// its state goes out while it is shown at the driven speed.
TEST(SwarmVehicleTest, TakenVehicleIsDrivenAndReported) {
    test::ScratchDir scratch;
    const std::filesystem::path data = scratch.path() / "data";
    std::filesystem::create_directory(data);
    std::ofstream(data / "accounts") << "rider0000 open\n";
    const std::filesystem::path events = scratch.path() / "events";
    std::filesystem::create_directory(events);
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--vehicles", "1", "--data", data.string()});
    const auto result = test::run_process(
        swarm, {"--port", server.port(), "--login-prefix", "rider", "--shared-world", "1",
                "--vehicles", "1", "--vehicle-drive", "20", "--commands", "vehicle-take 1",
                "--duration-ms", "3000", "--events-dir", events.string(),
                "--max-failed-sessions", "0"});
    ASSERT_EQ(result.exit_status, 0) << result.err << result.out;

    const auto session = test::parse_events(test::read_file((events / "session-0000.jsonl").string()));
    std::vector<std::string> results;
    bool driven = false;
    for (const json& event : session) {
        if (event["event"] == "result") results.push_back(event["text"]);
        if (event["event"] == "vehicle" && event["controlled"].get<bool>() &&
            std::abs(event["speed"].get<float>() - 20.0f) < 0.5f) {
            driven = true;
        }
    }
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], "vehicle 1 taken");
    EXPECT_EQ(results[1], "vehicle-model 1 recorded");
    EXPECT_TRUE(driven);

    std::vector<std::string> control;
    std::vector<std::string> reports;
    for (const std::string& line : server.stop()) {
        const json event = json::parse(line);
        if (event["event"] == "vehicle_control") control.push_back(event["action"]);
        if (event["event"] == "vehicle_report") reports.push_back(event["action"]);
    }
    EXPECT_EQ(control, (std::vector<std::string>{"take"}));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[1], "damage");
}

// One TLS context for all sessions: with the right pin every session joins
// over verified TLS; with a wrong one every session fails with the client's
// own TLS error, counted once per session.
TEST(SwarmTlsTest, SessionsShareOneContextAndAPinMismatchIsCounted) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--key-dir", (scratch.path() / "keys").string()});
    ASSERT_TRUE(server.pin().starts_with("sha256/")) << server.pin();
    const std::filesystem::path events = scratch.path() / "events";
    std::filesystem::create_directory(events);
    const auto pinned = test::run_process(
        swarm, {"--port", server.port(), "--sessions", "8", "--tls-pin", server.pin(),
                "--duration-ms", "300", "--events-dir", events.string()});
    ASSERT_EQ(pinned.exit_status, 0) << pinned.err;
    const json good = test::summary_of(pinned.out);
    EXPECT_EQ(good["ended"], 8) << good;
    for (const json& event : test::parse_events(test::read_file((events / "session-0007.jsonl").string()))) {
        if (event["event"] == "tls") {
            EXPECT_EQ(event["secure"], true);
            EXPECT_EQ(event["verified"], true);
            EXPECT_EQ(event["peer_pin"], server.pin());
        }
    }

    std::string wrong = server.pin();
    wrong[10] = wrong[10] == 'A' ? 'B' : 'A';
    const auto mismatch = test::run_process(
        swarm, {"--port", server.port(), "--sessions", "8", "--tls-pin", wrong,
                "--duration-ms", "300"});
    // Not one session joined: the test fails.
    ASSERT_EQ(mismatch.exit_status, 1) << mismatch.err;
    const json bad = test::summary_of(mismatch.out);
    EXPECT_EQ(bad["failed"], 8) << bad;
    EXPECT_EQ(bad["failures"], json({{"TLS: the server's key " + server.pin() +
                                          " does not match the pin " + wrong,
                                      8}}));
}

// Logins the server refuses and a command it does not know: the failures
// are counted (sessions by "login refused: TEXT", checks by verb) and fail
// the test unless allowed explicitly.
TEST(SwarmChecksTest, RefusedLoginsAndUnknownCommandsAreCountedAndDecide) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", sample_data});
    const std::vector<std::string> args = {"--port", server.port(), "--sessions", "4",
                                           "--login-prefix", "nobody-", "--commands",
                                           "frobnicate", "--duration-ms", "1500"};
    const auto strict = test::run_process(swarm, args);
    EXPECT_EQ(strict.exit_status, 1) << strict.err;
    const json summary = test::summary_of(strict.out);
    // The progress lines count them as they come.
    json progress;
    for (const json& line : test::parse_events(strict.out)) {
        if (line["event"] == "progress") progress = line;
    }
    ASSERT_FALSE(progress.is_null()) << strict.out;
    EXPECT_EQ(progress["checks"]["login"], json::parse(R"({"sent":4,"ok":0,"failed":4})"));
    EXPECT_EQ(progress["checks_failed"], 8);
    EXPECT_EQ(summary["joined"], 4);
    EXPECT_EQ(summary["failed"], 4);
    ASSERT_EQ(summary["failures"].size(), 1u) << summary;
    EXPECT_TRUE(summary["failures"].begin().key().starts_with("login refused: ")) << summary;
    EXPECT_EQ(summary["failures"].begin().value(), 4);
    const json& checks = summary["checks"];
    EXPECT_EQ(checks["login"]["sent"], 4);
    EXPECT_EQ(checks["login"]["failed"], 4);
    EXPECT_EQ(checks["login"]["latency_ms"]["count"], 4);
    EXPECT_EQ(checks["frobnicate"]["sent"], 4);
    EXPECT_EQ(checks["frobnicate"]["ok"], 0);
    EXPECT_EQ(checks["frobnicate"]["failed"], 4);
    EXPECT_EQ(summary["verdict"], "failed: 4 sessions failed, 0 allowed (max_failed_sessions 0)");

    // Allowed explicitly, the same run passes; a share counts of the sessions
    // and of the checks sent.
    std::vector<std::string> allowing = args;
    allowing.insert(allowing.end(),
                    {"--max-failed-sessions", "100%", "--max-failed-checks", "8"});
    const auto allowed = test::run_process(swarm, allowing);
    EXPECT_EQ(allowed.exit_status, 0) << allowed.err;
    const json passed = test::summary_of(allowed.out);
    EXPECT_EQ(passed["passed"], true);
    EXPECT_EQ(passed["verdict"], "passed: every rule held");
    EXPECT_EQ(passed["thresholds"][1],
              json::parse(R"({"name":"max_failed_sessions","limit":"100%","allowed":4,)"
                          R"("value":4,"held":true})"));
}

class SwarmSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(SwarmSignalTest, EverySessionLeavesAtOnceAndTheSummaryIsWritten) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", sample_data, "--players-per-address", "30"});
    const std::string summary = scratch.file("summary.json");
    test::BackgroundProcess run(
        swarm, load_args(server, {"--sessions", "30", "--duration-ms", "600000", "--summary",
                                  summary, "--max-failed-sessions", "0", "--ramp-per-second",
                                  "50"}));
    bool all_active = false;
    for (int i = 0; i < 20 && !all_active; ++i) {
        const auto line = run.wait_for_line("\"event\":\"progress\"", 2s);
        ASSERT_TRUE(line.has_value()) << run.err();
        all_active = json::parse(*line)["active"] == 30;
    }
    ASSERT_TRUE(all_active);
    const auto signalled = std::chrono::steady_clock::now();
    run.send_signal(GetParam());
    const auto result = run.wait(20s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // All Leaves go out at once: far less than one 5000 ms leave wait.
    EXPECT_LT(took, 4s);
    const json done = test::summary_of(result.out);
    EXPECT_EQ(done["ended"], 30);
    EXPECT_EQ(done["failed"], 0);
    EXPECT_EQ(done["thresholds"][0]["held"], true);
    EXPECT_EQ(test::summary_of(test::read_file(summary)), done);

    std::size_t left = 0;
    for (const std::string& line : server.stop()) {
        const json event = json::parse(line);
        if (event["event"] == "left" && event["reason"] == "leave") ++left;
    }
    EXPECT_EQ(left, 30u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SwarmSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(SwarmCommandLineTest, HelpVersionAndRefusedOptions) {
    const auto help = test::run_process(swarm, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: ravo-swarm [--name value]...\n")) << help.out;
    EXPECT_NE(help.out.find("--sessions N                sessions of the whole test, 1-100000 [1]"),
              std::string::npos);

    const auto version = test::run_process(swarm, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, std::string("ravo-swarm ") + RAVO_VERSION + "\n");

    const auto refused = test::run_process(swarm, {"--sessions", "0"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "--sessions: a number from 1 to 100000 (digits only), not '0'\n");

    const auto no_files = test::run_process(swarm, {"merge"});
    EXPECT_EQ(no_files.exit_status, 2);
    EXPECT_EQ(no_files.err, "merge: give the summary files to merge\n");
}

} // namespace
} // namespace ravo
