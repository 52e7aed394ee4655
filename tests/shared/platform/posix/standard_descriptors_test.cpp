#include "shared/platform/standard_descriptors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

namespace ravo {
namespace {

bool is_null_device(int fd) {
    struct stat opened {};
    struct stat null_device {};
    return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(opened.st_mode) && opened.st_rdev == null_device.st_rdev;
}

// In a child process (the test's own descriptors stay as they are): closes
// the standard descriptors in `closed`, opens the missing ones, and exits 0
// when each closed one is now the null device, open for the right direction,
// and the next file opened takes a number above 2.
int closed_then_opened(std::initializer_list<int> closed) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (const int fd : closed) ::close(fd);
        open_missing_standard_descriptors();
        int failures = 0;
        for (const int fd : closed) {
            const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
            if (!is_null_device(fd) || mode != (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY)) {
                ++failures;
            }
        }
        const int next = ::open("/dev/null", O_RDONLY);
        if (next <= STDERR_FILENO) ++failures;
        ::_exit(failures);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StandardDescriptors, EachClosedOneIsOpenedOnTheNullDevice) {
    EXPECT_EQ(closed_then_opened({STDOUT_FILENO}), 0);
    EXPECT_EQ(closed_then_opened({STDIN_FILENO, STDERR_FILENO}), 0);
    EXPECT_EQ(closed_then_opened({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}), 0);
}

TEST(StandardDescriptors, OpenOnesAreLeftAlone) {
    struct stat before {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);
    open_missing_standard_descriptors();
    struct stat after {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
}

} // namespace
} // namespace ravo
