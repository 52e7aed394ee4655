// Which path ravo-swarm's sessions take, seen from outside through strace:
// where io_uring is refused (here by strace's fault injection, as many
// containers refuse it) auto keeps epoll and the test runs as always, and
// uring asked for outright ends the program; where io_uring works, auto
// carries the joined sessions through it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/net/uring/uring_probe.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/strace_notes.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::swarm {
namespace {

using namespace std::chrono_literals;

const char* const strace = "/usr/bin/strace";
const std::string swarm = std::string(RAVO_BIN_DIR) + "/ravo-swarm";
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";

// How often each traced call was made (strace -f -o FILE lines "PID call(...").
struct Calls {
    int io_uring_setup = 0;
    int io_uring_enter = 0;
    int epoll_wait = 0;
    int recvfrom = 0;
};

Calls calls_in(const std::string& trace_file) {
    std::ifstream trace(trace_file);
    Calls calls;
    std::string line;
    while (std::getline(trace, line)) {
        const std::size_t name = line.find_first_not_of("0123456789 ");
        if (name == std::string::npos) continue;
        const std::string call = line.substr(name, line.find('(', name) - name);
        if (call == "io_uring_setup") ++calls.io_uring_setup;
        if (call == "io_uring_enter") ++calls.io_uring_enter;
        if (call == "epoll_wait") ++calls.epoll_wait;
        if (call == "recvfrom") ++calls.recvfrom;
    }
    return calls;
}

class SwarmIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs " << strace;
        server_.emplace(server_program, scratch_.path() / "server.jsonl",
                        std::vector<std::string>{"--data", std::string(RAVO_SOURCE_DIR) + "/examples/data"});
    }

    // ravo-swarm under strace with `swarm_args` after the target's; the
    // io_uring set-up refused with EPERM when `refuse`.
    test::ProcessResult traced(bool refuse, std::vector<std::string> swarm_args) {
        // Only the traced calls stop the program (a seccomp filter lets the
        // others through), so it runs near its own pace under strace.
        std::vector<std::string> args = {"-f", "--seccomp-bpf", "-o", trace_file(),
                                         "-e", "trace=io_uring_setup,io_uring_enter,epoll_wait,recvfrom"};
        if (refuse) {
            args.push_back("-e");
            args.push_back("inject=io_uring_setup:error=EPERM");
        }
        // LeakSanitizer cannot work under ptrace: a sanitizer build's
        // program would end with its complaint instead of its own status.
        const char* asan = std::getenv("ASAN_OPTIONS");
        args.push_back("-E");
        args.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                       "detect_leaks=0");
        args.push_back(swarm);
        for (const char* word : {"--port", server_->port().c_str(), "--sessions", "3", "--login-prefix",
                                        "bot-", "--duration-ms", "600", "--shared-world", "1"}) {
            args.emplace_back(word);
        }
        args.insert(args.end(), swarm_args.begin(), swarm_args.end());
        test::ProcessResult result = test::run_process(strace, args, std::nullopt, 60s);
        if (result.exit_status != 0 && result.err.rfind("strace:", 0) == 0) {
            skipped_ = "strace cannot trace here: " + result.err;
        }
        return result;
    }

    std::string trace_file() const { return (scratch_.path() / "trace").string(); }

    static nlohmann::json summary_of(const std::string& out) {
        const std::size_t last = out.rfind('\n', out.size() - 2);
        return nlohmann::json::parse(out.substr(last == std::string::npos ? 0 : last + 1));
    }

    test::ScratchDir scratch_;
    std::optional<test::ServerProcess> server_;
    std::string skipped_;
};

TEST_F(SwarmIoTest, RefusedIoUringLeavesTheSessionsOnEpoll) {
    const auto result = traced(true, {});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
    EXPECT_EQ(test::without_strace_notes(result.err), "");
    const nlohmann::json summary = summary_of(result.out);
    EXPECT_EQ(summary["joined"], 3) << summary;
    EXPECT_EQ(summary["failed"], 0) << summary;
    const Calls calls = calls_in(trace_file());
    EXPECT_GE(calls.io_uring_setup, 1);  // the probe's, refused
    EXPECT_EQ(calls.io_uring_enter, 0);
    EXPECT_GT(calls.epoll_wait, 0);
    EXPECT_GT(calls.recvfrom, 0);
}

TEST_F(SwarmIoTest, IoUringAskedForWhereRefusedEndsTheProgram) {
    const auto result = traced(true, {"--io", "uring"});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test::without_strace_notes(result.err), "io_uring refused: io_uring_queue_init: Operation not permitted\n");
}

TEST_F(SwarmIoTest, WhereIoUringWorksTheJoinedSessionsUseItAndEpollWhenAsked) {
    const std::string why = net::uring_refusal();
    if (!why.empty()) GTEST_SKIP() << "io_uring refused: " << why;
    struct Case {
        const char* io;
        bool ring;
    };
    for (const Case& c : {Case{"auto", true}, Case{"uring", true}, Case{"epoll", false}}) {
        SCOPED_TRACE(c.io);
        const auto result = traced(false, {"--io", c.io});
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
        const nlohmann::json summary = summary_of(result.out);
        EXPECT_EQ(summary["joined"], 3) << summary;
        EXPECT_EQ(summary["failed"], 0) << summary;
        const Calls calls = calls_in(trace_file());
        if (c.ring) {
            EXPECT_GT(calls.io_uring_enter, 0);
            // Joined sessions read through the ring: only the joins read
            // with calls of their own, far fewer than the turns of 600 ms.
            EXPECT_LT(calls.recvfrom, calls.io_uring_enter);
        } else {
            EXPECT_EQ(calls.io_uring_setup, 0);
            EXPECT_EQ(calls.io_uring_enter, 0);
        }
    }
}

}  // namespace
}  // namespace ravo::swarm
