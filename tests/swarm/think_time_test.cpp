/*
 * Checks how ThinkTime turns a script with random pauses into a concrete one for a session. It is
 * built from the script and a seed; script_for then takes the same script and a session index and
 * fills a caller's vector, replacing each "pause A-B" by a plain pause. Seed and index together
 * determine the draw, which is what the tests on repeatability rest on. Bad ranges are refused on
 * construction.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "swarm/profile/think_time.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

// Skips the six characters of "pause " and reads the number after them.
std::uint32_t pause_of(const std::string& command) {
    EXPECT_TRUE(command.starts_with("pause ")) << command;
    return static_cast<std::uint32_t>(std::stoul(command.substr(6)));
}

TEST(ThinkTimeTest, RangesBecomePlainPausesWithinTheirBounds) {
    const std::vector<std::string> script = {"who", "pause 100-300", "pause 50", "pause 7-7",
                                             "say pause 1-2"};
    const ThinkTime think(script, 42);
    ASSERT_TRUE(think.has_ranges());
    std::set<std::uint32_t> drawn;
    std::vector<std::string> out;
    for (std::uint64_t index = 0; index < 500; ++index) {
        think.script_for(script, index, out);
        // The same vector is passed in every round, so this also shows that its old content is
        // replaced, not appended to.
        ASSERT_EQ(out.size(), script.size());
        EXPECT_EQ(out[0], "who");
        EXPECT_EQ(out[2], "pause 50");
        EXPECT_EQ(out[3], "pause 7");
        EXPECT_EQ(out[4], "say pause 1-2");  // not a pause: sent as it is
        const std::uint32_t ms = pause_of(out[1]);
        EXPECT_GE(ms, 100u);
        EXPECT_LE(ms, 300u);
        drawn.insert(ms);
    }
    // 500 draws from 201 values: both ends and most values between come up.
    EXPECT_TRUE(drawn.contains(100u));
    EXPECT_TRUE(drawn.contains(300u));
    // An even draw would leave out about 8% of the 201 values, giving some 184 different ones; 150
    // leaves a margin. The fixed seed makes the result repeatable.
    EXPECT_GT(drawn.size(), 150u);
}

TEST(ThinkTimeTest, TheSameSeedGivesTheSamePauses) {
    const std::vector<std::string> script = {"pause 0-1000", "pause 0-1000"};
    const ThinkTime first(script, 7);
    const ThinkTime again(script, 7);
    const ThinkTime other(script, 8);
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::vector<std::string> c;
    int differ_by_seed = 0;
    int differ_by_session = 0;
    std::vector<std::string> previous;
    for (std::uint64_t index = 0; index < 50; ++index) {
        first.script_for(script, index, a);
        again.script_for(script, index, b);
        other.script_for(script, index, c);
        EXPECT_EQ(a, b);
        differ_by_seed += a != c;
        // In the first round previous is empty, so that round always counts as different.
        differ_by_session += a != previous;
        previous = a;
    }
    EXPECT_GT(differ_by_seed, 45);
    EXPECT_GT(differ_by_session, 45);
}

TEST(ThinkTimeTest, NoRangeNoCopy) {
    // A bare "pause" and "pause x" are neither ranges nor refused here.
    EXPECT_FALSE(ThinkTime({"who", "pause 10", "pause", "pause x"}, 1).has_ranges());
}

TEST(ThinkTimeTest, RefusesABadRange) {
    // A missing end counts as a bad range too, and 600001 is one above the top.
    for (const std::string bad : {"5-1", "1-", "-5", "1-600001", "a-b", "1-2-3"}) {
        EXPECT_EQ(test::error_of([&] { (void)ThinkTime({"pause " + bad}, 0); }),
                  "pause A-B: milliseconds with 0 <= A <= B <= 600000, not '" + bad + "'");
    }
}

} // namespace
} // namespace ravo::swarm
