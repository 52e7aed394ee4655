/*
 * Raises real signals in the test process and checks that they end as a set flag or an error
 * number, not as its death. The flag stop_requested is shared by the whole process, so the fixture
 * clears it before and after each test.
 */
#include "shared/platform/signals.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <signal.h>
#include <unistd.h>

namespace ravo {
namespace {

class SignalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_console_control_handler();
        stop_requested.store(false);
    }
    void TearDown() override { stop_requested.store(false); }
};

TEST_F(SignalsTest, EveryStopSignalSetsTheFlagAndTheProcessLives) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        // Without this, the flag left by SIGINT would satisfy the check for SIGTERM.
        stop_requested.store(false);
        // raise returns only after the handler has run, so the flag can be read without waiting.
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_TRUE(stop_requested.load());
    }
}

TEST_F(SignalsTest, HandlerStaysInstalledAfterTheFirstSignal) {
    ASSERT_EQ(std::raise(SIGINT), 0);
    stop_requested.store(false);
    // A handler dropped after one delivery would let this second SIGINT end the process.
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(stop_requested.load());
}

TEST_F(SignalsTest, BrokenPipeIsAnErrorNumberNotASignal) {
    struct sigaction current {};
    // A null new action only reads the current one.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    EXPECT_FALSE(stop_requested.load());
}

TEST(IgnoreBrokenPipe, IgnoresSigpipeWithoutTouchingStopSignals) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    ignore_broken_pipe();
    struct sigaction pipe_action {};
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe_action), 0);
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace ravo
