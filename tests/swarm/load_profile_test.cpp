#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swarm/profile/load_profile.hpp"
#include "swarm/options/profile_options.hpp"

namespace ravo::swarm {
namespace {

struct TargetCase {
    std::vector<Stage> stages;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;  // t, sessions running
};

class StagedTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(StagedTargetTest, FollowsTheLinesBetweenTheTargets) {
    const LoadProfile profile = LoadProfile::staged(GetParam().stages);
    for (const auto& [t, target] : GetParam().targets) {
        EXPECT_EQ(profile.target_at(t), target) << "at " << t << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagedTargetTest,
    ::testing::Values(
        // Up from 0, hold, down: a step every 100 ms both ways.
        TargetCase{{{1000, 10}, {500, 10}, {1000, 0}},
                   {{0, 0}, {99, 0}, {100, 1}, {999, 9}, {1000, 10}, {1499, 10}, {1500, 10},
                    {1599, 10}, {1600, 9}, {2400, 1}, {2499, 1}, {2500, 0}, {9000, 0}}},
        // A stage of no time jumps; the test ends with the last stage.
        TargetCase{{{0, 5}, {1000, 5}}, {{0, 5}, {999, 5}, {1000, 0}}},
        // Down to a lower target, then up again.
        TargetCase{{{100, 100}, {100, 50}, {100, 60}},
                   {{50, 50}, {100, 100}, {101, 100}, {102, 99}, {150, 75}, {200, 50}, {250, 55},
                    {299, 59}, {300, 0}}}));

// Every moment's target is shared out exactly among N parts, and each part
// knows exactly when its own share changes next.
TEST(ProfileShareTest, PartsAddUpAndKnowTheirNextChange) {
    const std::vector<std::vector<Stage>> profiles = {
        {{1000, 10}, {500, 10}, {1000, 0}},
        {{300, 7}, {0, 20}, {200, 3}, {250, 11}},
        {{50, 1}, {400, 1}},
        {{97, 13}, {31, 2}, {0, 0}, {20, 5}},
    };
    for (const auto& stages : profiles) {
        const LoadProfile whole = LoadProfile::staged(stages);
        for (const std::uint64_t parts : {1u, 2u, 3u, 4u, 8u}) {
            std::vector<ProfileShare> shares;
            for (std::uint64_t part = 0; part < parts; ++part) shares.emplace_back(whole, part, parts);
            std::uint64_t slots = 0;
            for (const ProfileShare& share : shares) slots += share.slots();
            EXPECT_EQ(slots, whole.slots());
            for (std::uint64_t t = 0; t <= whole.end_ms() + 2; ++t) {
                std::uint64_t sum = 0;
                for (const ProfileShare& share : shares) {
                    sum += share.target_at(t);
                    EXPECT_LE(share.target_at(t), share.slots());
                    // The next change, found by looking at every millisecond.
                    std::uint64_t expected = LoadProfile::never;
                    for (std::uint64_t later = t + 1; later <= whole.end_ms() + 1; ++later) {
                        if (share.target_at(later) != share.target_at(t)) {
                            expected = later;
                            break;
                        }
                    }
                    ASSERT_EQ(share.next_change_ms(t), expected)
                        << "part " << share.part() << " of " << parts << " at " << t;
                }
                ASSERT_EQ(sum, whole.target_at(t)) << "at " << t << " with " << parts << " parts";
            }
        }
    }
}

TEST(ProfileShareTest, ArrivalsAndSessionNumbersSplitExactly) {
    struct Case {
        LoadProfile whole;
        std::uint64_t arrivals;
        std::uint64_t last_ms;
    };
    const std::vector<Case> cases = {
        {LoadProfile::ramp(10, 4), 10, 2250},                // k * 1000 / 4
        {LoadProfile::arrivals(10, 1000, 1000, 3), 10, 900},  // 10/s for 1 s
        {LoadProfile::arrivals(7, 1000, 1001, 3), 8, 1000},   // one more at 1000 ms
        {LoadProfile::arrivals(30, 60000, 10000, 5), 5, 8000},  // 30/m for 10 s
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.whole.arrivals(), test.arrivals);
        EXPECT_EQ(test.whole.end_ms(), test.last_ms);
        for (const std::uint64_t parts : {1u, 3u, 4u}) {
            std::vector<std::uint64_t> seen(test.whole.arrivals(), 0);
            std::uint64_t slots = 0;
            for (std::uint64_t part = 0; part < parts; ++part) {
                const ProfileShare share(test.whole, part, parts);
                slots += share.slots();
                for (std::uint64_t m = 0; m < share.arrivals(); ++m) {
                    const std::uint64_t k = share.session_index(m);
                    ASSERT_LT(k, seen.size());
                    ++seen[k];
                    EXPECT_EQ(share.arrival_ms(m), test.whole.arrival_ms(k));
                }
            }
            EXPECT_EQ(slots, test.whole.slots());
            EXPECT_EQ(seen, std::vector<std::uint64_t>(seen.size(), 1)) << parts << " parts";
        }
    }
}

// A segment split again by threads is the same part of the whole as the
// finer split: part i of N, thread t of T = part i + N t of N T.
TEST(ProfileShareTest, SplittingTwiceIsOneFinerSplit) {
    const LoadProfile whole = LoadProfile::staged({{700, 23}, {300, 5}});
    for (std::uint64_t t = 0; t < 1000; t += 7) {
        for (std::uint64_t i = 0; i < 3; ++i) {
            const std::uint64_t segment = ProfileShare(whole, i, 3).target_at(t);
            std::uint64_t threads = 0;
            for (std::uint64_t j = 0; j < 4; ++j) threads += ProfileShare(whole, i + 3 * j, 12).target_at(t);
            EXPECT_EQ(threads, segment);
        }
    }
}

TEST(DurationTextTest, UnitsAndLimits) {
    EXPECT_EQ(parse_duration_ms("500ms"), 500u);
    EXPECT_EQ(parse_duration_ms("30s"), 30000u);
    EXPECT_EQ(parse_duration_ms("2m"), 120000u);
    EXPECT_EQ(parse_duration_ms("1h"), 3600000u);
    EXPECT_EQ(parse_duration_ms("0s"), 0u);
    for (const char* refused : {"", "5", "s", "1.5s", "-1s", "61m", "2h", "3600001ms", "5 s"}) {
        EXPECT_THROW((void)parse_duration_ms(refused), std::runtime_error) << refused;
    }
}

} // namespace
} // namespace ravo::swarm
