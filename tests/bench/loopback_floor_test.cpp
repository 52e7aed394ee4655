// The loopback floor program run briefly in each design and I/O: its one
// line has the members bench/run reads, in their order, the traffic went
// both ways and no connection was lost; its fallback to epoll where
// io_uring is refused; and its refusals of options that do not go
// together.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process/process.hpp"
#include "tests/support/process/strace_notes.hpp"

namespace {

using ravo::test::run_process;

const std::vector<std::string> spread_members = {
    "event",          "connections",      "duration_ms",        "up_bytes",
    "down_bytes",     "period_ms",        "source_cpu_pct",     "source_user_pct",
    "source_system_pct", "sink_cpu_pct",  "sink_user_pct",      "sink_system_pct",
    "up_mb_per_s",    "down_mb_per_s",    "up_delivered_ratio", "down_delivered_ratio",
    "connections_lost"};

std::vector<std::string> keys_in_order(const std::string& line) {
    // nlohmann's object is sorted; the order is read from the text.
    std::vector<std::string> keys;
    const auto object = nlohmann::json::parse(line);
    std::size_t at = 0;
    for (;;) {
        const std::size_t quote = line.find('"', at);
        if (quote == std::string::npos) break;
        const std::size_t close = line.find('"', quote + 1);
        if (close == std::string::npos) break;
        const std::string word = line.substr(quote + 1, close - quote - 1);
        at = close + 1;
        if (at < line.size() && line[at] == ':' && object.contains(word)) keys.push_back(word);
    }
    return keys;
}

TEST(LoopbackFloor, EachDesignCarriesTheTrafficAndPrintsItsLine) {
    struct Case {
        std::vector<std::string> args;
        const char* io;  // "" for the spread design, "any" for auto
        unsigned threads;
    };
    const Case cases[] = {
        {{}, "", 1},
        {{"--design", "burst", "--io", "epoll"}, "epoll", 1},
        {{"--design", "burst", "--io", "epoll", "--threads", "2"}, "epoll", 2},
        {{"--design", "burst", "--threads", "2"}, "any", 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--connections", "8",  "--duration-ms", "300",
                                         "--period-ms",   "20", "--down-bytes",  "3400"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const auto result = run_process(RAVO_LOOPBACK_FLOOR, args, std::nullopt,
                                        std::chrono::seconds(30));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::string line = result.out.substr(0, result.out.find('\n'));
        ASSERT_EQ(result.out, line + "\n");
        const auto event = nlohmann::json::parse(line);
        std::vector<std::string> expected = spread_members;
        if (*c.io != '\0') expected.insert(expected.end(), {"design", "threads", "io"});
        EXPECT_EQ(keys_in_order(line), expected);
        EXPECT_EQ(event["event"], "loopback_floor");
        EXPECT_EQ(event["connections"], 8);
        EXPECT_EQ(event["connections_lost"], 0);
        if (std::string(c.io) == "") {
            EXPECT_GT(event["up_delivered_ratio"].get<double>(), 0.0);
            EXPECT_GT(event["down_delivered_ratio"].get<double>(), 0.0);
            continue;
        }
        EXPECT_EQ(event["design"], "burst");
        EXPECT_EQ(event["threads"], c.threads);
        if (std::string(c.io) == "any") {
            const std::string io = event["io"];
            EXPECT_TRUE(io == "uring" || io == "epoll") << io;
            // Without io_uring the line says so, and so does the error output.
            if (io == "epoll") {
                EXPECT_NE(result.err.find("io_uring refused"), std::string::npos);
            }
        } else {
            EXPECT_EQ(event["io"], c.io);
        }
        // Every burst of the window is read at the boundary after it: the
        // bytes read and the bytes due agree, unless a side was late by a
        // whole period.
        for (const char* member : {"up_delivered_ratio", "down_delivered_ratio"}) {
            const double ratio = event[member].get<double>();
            EXPECT_GE(ratio, 0.5) << member;
            EXPECT_LE(ratio, 1.5) << member;
        }
    }
}

// Where the kernel refuses io_uring (io_uring_setup fails, as in many
// containers), the burst design runs through epoll and says so; refused
// here by strace's fault injection, where strace is there and may trace.
TEST(LoopbackFloor, BurstsGoThroughEpollWhereIoUringIsRefused) {
    const char* strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs " << strace;
    const std::vector<std::string> floor = {"--connections", "8",     "--duration-ms", "300",
                                            "--period-ms",   "20",    "--design",      "burst"};
    // Only io_uring_setup stops the program (a seccomp filter lets every
    // other call through), so the floor runs at its own pace under strace.
    std::vector<std::string> args = {"-f", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=io_uring_setup",
                                     "-e", "inject=io_uring_setup:error=EPERM",
                                     RAVO_LOOPBACK_FLOOR};
    args.insert(args.end(), floor.begin(), floor.end());
    const auto result = run_process(strace, args, std::nullopt, std::chrono::seconds(30));
    if (result.exit_status != 0 && result.err.rfind("strace:", 0) == 0) {
        GTEST_SKIP() << "strace cannot trace here: " << result.err;
    }
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto event = nlohmann::json::parse(result.out.substr(0, result.out.find('\n')));
    EXPECT_EQ(event["io"], "epoll");
    EXPECT_EQ(ravo::test::without_strace_notes(result.err),
              "loopback_floor: io_uring refused (io_uring_queue_init: Operation not permitted), "
              "the bursts go through epoll\n");
    EXPECT_EQ(event["connections_lost"], 0);
    EXPECT_GE(event["up_delivered_ratio"].get<double>(), 0.5);
    EXPECT_GE(event["down_delivered_ratio"].get<double>(), 0.5);

    // Asked for io_uring outright, it does not fall back.
    args.push_back("--io");
    args.push_back("uring");
    const auto refused = run_process(strace, args, std::nullopt, std::chrono::seconds(30));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ravo::test::without_strace_notes(refused.err),
              "loopback_floor: io_uring refused: io_uring_queue_init: Operation not permitted\n");
}

TEST(LoopbackFloor, RefusesOptionsThatDoNotGoTogether) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--threads", "2"},
         "loopback_floor: --threads: only with --design burst (the spread design has one loop "
         "per side)\n"},
        {{"--io", "epoll"},
         "loopback_floor: --io: only with --design burst (the spread design runs on epoll)\n"},
        {{"--design", "burst", "--connections", "3", "--threads", "4"},
         "loopback_floor: --threads: at most as many as --connections (3)\n"},
        {{"--design", "bursts"}, "loopback_floor: --design: spread or burst, not 'bursts'\n"},
        {{"--design", "burst", "--io", "poll"},
         "loopback_floor: --io: auto, uring or epoll, not 'poll'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = run_process(RAVO_LOOPBACK_FLOOR, c.args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.error);
    }
}

}  // namespace
