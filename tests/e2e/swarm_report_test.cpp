// The results of a ravo-swarm run for people: the summary table, the order
// of standard error and the summary line when both go into one log, and the
// HTML report, opened in a real headless browser where one is installed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/process/tmux_session.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string swarm = test::swarm_program();
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";
const std::string sample_data = std::string(RAVO_SOURCE_DIR) + "/examples/data";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A failing run (a command the server does not know) with standard error
// and standard output into one pipe, as a pod's log mixes them: the breach
// comes before the summary, and the summary is the last line.
TEST(SwarmResultsTest, TheSummaryIsTheLastLineOfOneLogOfBothStreams) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", sample_data});
    const std::string table = scratch.file("summary.txt");
    const std::string report = scratch.file("report.html");
    const std::string command =
        quoted(swarm) + " --port " + server.port() +
        " --sessions 6 --ramp-per-second 50 --login-prefix bot- --commands 'who;frobnicate'"
        " --duration-ms 1200 --max-rtt-ms-p99 0 --summary-text " + quoted(table) +
        " --report " + quoted(report) + " 2>&1";
    const auto run = test::run_process("/bin/sh", {"-c", command}, std::nullopt, 30s);
    ASSERT_EQ(run.exit_status, 1) << run.out;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    const json summary = json::parse(lines.back());
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["passed"], false);
    const auto breach = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("threshold breached: max_failed_checks");
    });
    EXPECT_NE(breach, lines.end()) << run.out;
    // Everything else is a JSON line of standard output.
    for (const std::string& line : lines) {
        if (line.starts_with("threshold breached: ")) continue;
        EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
    }

    // The table: every part, the verbs, a cross for the breached rules and
    // the verdict of the summary.
    const std::string text = test::read_file(table);
    for (const std::string& part :
         {std::string("sessions   6 of 6: started 6, joined 6"), std::string("frobnicate"),
          std::string("who result"), std::string("round trip"), std::string("✓ min_joined_sessions"),
          std::string("✗ max_failed_checks"), std::string("p99"),
          "  " + summary["verdict"].get<std::string>() + "\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // Standard error is no terminal here: the table is not in the log.
    EXPECT_EQ(run.out.find("ravo-swarm summary:"), std::string::npos);

    // The report of the run, and the same made afterwards from its output.
    const std::string page = test::read_file(report);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    const std::string output = scratch.write("run.jsonl", run.out);
    const auto made = test::run_process(swarm, {"report", output});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    auto charts = [](const std::string& html) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = html.find("<svg class=\"chart\"", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(charts(page), 7u);  // sessions, joins, round trip, 3 verbs, failures
    EXPECT_EQ(charts(made.out), charts(page));
}

// On a terminal the table is on standard error, after the status line and
// before the program ends; standard output (to a file) has none of it.
TEST(SwarmResultsTest, ATerminalGetsTheTable) {
    if (test::tmux_program().empty()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", sample_data});
    const std::string out = scratch.file("out.jsonl");
    test::TmuxSession terminal(quoted(swarm) + " --port " + server.port() +
                                   " --sessions 3 --login-prefix bot- --commands who"
                                   " --duration-ms 500 > " + quoted(out) + "; sleep 30",
                               120, 40);
    const auto screen = terminal.wait_for(
        [](const std::vector<std::string>& rows) {
            return test::screen_text(rows).find("passed: every rule held") != std::string::npos;
        },
        20s);
    ASSERT_TRUE(screen.has_value()) << test::screen_text(terminal.capture());
    const std::string text = test::screen_text(*screen);
    for (const char* part : {"ravo-swarm summary: segment 0/1", "who result", "✓ max_failed_checks"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    const std::string output = test::read_file(out);
    EXPECT_EQ(output.find("ravo-swarm summary"), std::string::npos);
    EXPECT_EQ(json::parse(lines_of(output).back())["event"], "summary");
}

TEST(SwarmResultsTest, ReportRefusesWhatItCannotRead) {
    test::ScratchDir scratch;
    const auto none = test::run_process(swarm, {"report"});
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(none.err, "report: give the result files of the run\n");
    const std::string missing = scratch.file("missing.jsonl");
    const auto unreadable = test::run_process(swarm, {"report", missing});
    EXPECT_EQ(unreadable.exit_status, 2);
    EXPECT_EQ(unreadable.err, "report: cannot read " + missing + "\n");
    EXPECT_EQ(unreadable.out, "");
}

// The report of a short real run, opened by headless Chromium: after
// loading, the page holds every chart with its lines.
TEST(SwarmResultsTest, HeadlessChromiumDrawsTheReportsCharts) {
    const std::string chromium = "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh browser)";
    }
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", sample_data});
    const std::string report = scratch.file("report.html");
    const auto run = test::run_process(
        swarm, {"--port", server.port(), "--sessions", "10", "--ramp-per-second", "10",
                "--login-prefix", "bot-", "--commands", "who", "--duration-ms", "1500",
                "--report", report},
        std::nullopt, 30s);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::filesystem::create_directory(scratch.path() / "profile");
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + (scratch.path() / "profile").string(),
                                     "--dump-dom", "file://" + report};
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    const auto opened = test::run_process(chromium, args, std::nullopt, 60s);
    ASSERT_EQ(opened.exit_status, 0) << opened.err;
    std::size_t charts = 0;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = opened.out.find("<svg class=\"chart\"", at)) != std::string::npos; ++at) ++charts;
    for (std::size_t at = 0; (at = opened.out.find("class=\"series\"", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(charts, 6u) << opened.out.substr(0, 2000);
    EXPECT_GE(lines, 8u);
    EXPECT_NE(opened.out.find("passed: every rule held"), std::string::npos);
}

} // namespace
} // namespace ravo
