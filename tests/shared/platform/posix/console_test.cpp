/*
 * Checks that stdin_is_console() tells a terminal from other input by putting real descriptors in
 * place of descriptor 0. Each test swaps one in for an inner scope and closes its own descriptors
 * once standard input is back.
 */
#include "shared/platform/console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace ravo {
namespace {

// Puts `fd` in place of standard input for the lifetime of the object.
class StdinReplacement {
public:
    explicit StdinReplacement(int fd) : saved_(dup(STDIN_FILENO)) {
        dup2(fd, STDIN_FILENO);
    }
    ~StdinReplacement() {
        // dup2 also closes the replacement's copy on descriptor 0, so only the saved duplicate is
        // left to close.
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StdinReplacement(const StdinReplacement&) = delete;
    StdinReplacement& operator=(const StdinReplacement&) = delete;

private:
    int saved_;
};

TEST(StdinIsConsole, RedirectedInputIsNotAConsole) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    // /dev/null is a character device like a terminal, so file type alone cannot decide the
    // answer.
    for (int fd : {fds[0], null_fd}) {
        SCOPED_TRACE(fd);
        StdinReplacement replacement(fd);
        EXPECT_FALSE(stdin_is_console());
    }
    close(fds[0]);
    close(fds[1]);
    close(null_fd);
}

TEST(StdinIsConsole, TerminalIsAConsole) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    // The terminal side can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char* name = ptsname(master);
    ASSERT_NE(name, nullptr);
    int terminal = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        StdinReplacement replacement(terminal);
        EXPECT_TRUE(stdin_is_console());
    }
    close(terminal);
    close(master);
}

} // namespace
} // namespace ravo
