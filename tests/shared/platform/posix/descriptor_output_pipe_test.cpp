// Lines written to a real pipe: each one readable as soon as it is written,
// and a pipe whose reader is gone refuses them without ending the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shared/platform/descriptor_output.hpp"
#include "shared/platform/signals.hpp"

namespace ravo {
namespace {

class Pipe {
public:
    Pipe() {
        EXPECT_EQ(::pipe(fds_), 0);
        // The reader never waits: a line must already be there.
        EXPECT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    }
    ~Pipe() {
        close_reader();
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writer() const { return fds_[1]; }
    void close_reader() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    // What is waiting in the pipe now.
    std::string waiting() {
        std::string text;
        char chunk[256];
        for (int i = 0; i < 64; ++i) {
            const ssize_t got = ::read(fds_[0], chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(DescriptorOutputPipe, EachLineIsThereWhenWriteReturns) {
    Pipe pipe;
    DescriptorOutput output(pipe.writer());
    EXPECT_TRUE(output.write("{\"event\":\"one\"}\n"));
    EXPECT_EQ(pipe.waiting(), "{\"event\":\"one\"}\n");
    const std::string long_line = std::string(3000, 'x') + "\n";
    EXPECT_TRUE(output.write(long_line));
    EXPECT_EQ(pipe.waiting(), long_line);
}

TEST(DescriptorOutputPipe, AClosedReaderRefusesTheLine) {
    ignore_broken_pipe();
    Pipe pipe;
    pipe.close_reader();
    DescriptorOutput output(pipe.writer());
    errno = 0;
    EXPECT_FALSE(output.write("{\"event\":\"one\"}\n"));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(output.write("{\"event\":\"two\"}\n"));
}

} // namespace
} // namespace ravo
