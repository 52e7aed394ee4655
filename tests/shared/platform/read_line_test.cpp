// Lines read through stdio, as the login and command readers take them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/platform/read_line.hpp"

namespace ravo {
namespace {

// Each case pairs raw file bytes with the exact sequence of lines that read_line should give for
// them.
struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

class ReadLineTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ReadLineTest, SplitsAtLineFeedsOnly) {
    const LinesCase& c = GetParam();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), file), c.bytes.size());
    std::rewind(file);
    std::vector<std::string> lines;
    // The old text shows that read_line empties the string even when the file holds no bytes at
    // all, as in the case "empty".
    std::string line = "stale";
    // The bound allows two reads more than expected, so a read_line that kept returning true would
    // still end the loop, and its surplus lines would show up in the comparison.
    for (std::size_t i = 0; i <= c.lines.size() + 1 && read_line(file, line); ++i) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(read_line(file, line));
    // Reaching the end of the file does not set the stream's error flag, so a set flag would mean
    // that a read failed.
    EXPECT_FALSE(std::ferror(file));
    std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ReadLineTest,
    ::testing::Values(
        LinesCase{"empty", "", {}},
        LinesCase{"one_line_feed", "\n", {""}},
        LinesCase{"last_without_line_feed", "a\nbc", {"a", "bc"}},
        LinesCase{"carriage_returns_kept", "a\r\n\rb\r", {"a\r", "\rb\r"}},
        LinesCase{"nul_and_high_bytes_kept", std::string("a\0b\n\xEF\xBB\xBF\xFF\n", 9),
                  {std::string("a\0b", 3), "\xEF\xBB\xBF\xFF"}},
        LinesCase{"long_line", std::string(10000, 'z') + "\nq", {std::string(10000, 'z'), "q"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ravo
