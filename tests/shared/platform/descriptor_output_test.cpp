// Writing all of a line through a system call that may take part of it, be
// interrupted, or refuse it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "shared/platform/descriptor_output.hpp"

namespace ravo {
namespace {

// One answer of the scripted write: how many bytes it takes (at most what
// is asked), or -1 with `error` in errno.
struct Step {
    long taken;
    int error = 0;
};

struct WriteCase {
    const char* name;
    std::vector<Step> steps;
    bool ok;
    std::string delivered;
};

class WriteFullyTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFullyTest, DeliversInOrderOrReportsTheFailure) {
    const WriteCase& c = GetParam();
    const std::string line = "{\"event\":\"stopped\"}\n";
    std::string delivered;
    std::size_t calls = 0;
    auto write_some = [&](const char* data, std::size_t size) -> long {
        // A call past the script means the loop went on after it should
        // have stopped.
        if (calls >= c.steps.size()) {
            ADD_FAILURE() << "write called " << calls + 1 << " times";
            errno = EIO;
            return -1;
        }
        const Step step = c.steps[calls++];
        if (step.taken < 0) {
            errno = step.error;
            return -1;
        }
        const std::size_t taken = std::min(size, static_cast<std::size_t>(step.taken));
        delivered.append(data, taken);
        return static_cast<long>(taken);
    };
    EXPECT_EQ(write_fully(write_some, line), c.ok);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(calls, c.steps.size());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFullyTest,
    ::testing::Values(
        WriteCase{"whole", {{100}}, true, "{\"event\":\"stopped\"}\n"},
        WriteCase{"partial_then_rest", {{1}, {5}, {100}}, true, "{\"event\":\"stopped\"}\n"},
        WriteCase{"interrupted_before_any_byte", {{-1, EINTR}, {100}}, true,
                  "{\"event\":\"stopped\"}\n"},
        WriteCase{"interrupted_between_parts", {{7}, {-1, EINTR}, {-1, EINTR}, {100}}, true,
                  "{\"event\":\"stopped\"}\n"},
        WriteCase{"reader_gone", {{-1, EPIPE}}, false, ""},
        WriteCase{"reader_gone_after_a_part", {{4}, {-1, EPIPE}}, false, "{\"ev"},
        WriteCase{"nothing_taken", {{3}, {0}}, false, "{\"e"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFullyTest, NothingToWriteMakesNoCall) {
    std::size_t calls = 0;
    auto write_some = [&](const char*, std::size_t) -> long {
        ++calls;
        return -1;
    };
    EXPECT_TRUE(write_fully(write_some, ""));
    EXPECT_EQ(calls, 0u);
}

} // namespace
} // namespace ravo
