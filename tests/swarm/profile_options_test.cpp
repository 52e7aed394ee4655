/*
 * Checks how command-line arguments become a load profile, and the exact message when they are
 * refused. A run follows one of three profiles: a ramp of sessions, stages of targets, or arrivals
 * at a rate. The tests look mostly at values derived from the parsed options, such as the number
 * of sessions, the slots that may run at once and the session length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swarm/options/swarm_options.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

TEST(ProfileOptionsTest, StagesArrivalsAndTheirSessions) {
    const SwarmOptions staged = parse_swarm_options(
        {"--stages", "30s:1000,2m:1000,500ms:0", "--iterations", "3", "--login-prefix", "bot-",
         "--seed", "9"});
    // Durations are kept in milliseconds, so 2m becomes 120000.
    EXPECT_EQ(staged.stages, (std::vector<Stage>{{30000, 1000}, {120000, 1000}, {500, 0}}));
    EXPECT_EQ(staged.iterations, 3u);
    EXPECT_EQ(staged.seed, 9u);
    // The three iterations do not multiply this count.
    EXPECT_EQ(staged.test_sessions(), 1000u);  // the highest target
    EXPECT_EQ(staged.load_profile().slots(), 1000u);
    // Without --duration-ms a staged session runs until the profile ends it.
    EXPECT_EQ(staged.session_duration_ms(), UINT32_MAX);
    // Counting starts at 0, so 999 is the last of the 1000 sessions; its number is padded to four
    // digits here.
    EXPECT_EQ(staged.login_of(999), "bot-0999");
    EXPECT_EQ(parse_swarm_options({"--stages", "1s:5", "--duration-ms", "700"}).session_duration_ms(),
              700u);

    const SwarmOptions open = parse_swarm_options(
        {"--arrival-rate", "20/s", "--max-sessions", "50", "--arrival-duration", "2s"});
    EXPECT_EQ(open.load_profile().kind(), LoadProfile::Kind::arrivals);
    // 20 a second for 2 s make 40 sessions. The 50 slots are the limit on those running at once,
    // which may be higher than the total.
    EXPECT_EQ(open.test_sessions(), 40u);
    EXPECT_EQ(open.load_profile().slots(), 50u);
    EXPECT_EQ(open.session_duration_ms(), 4000u);
    // Two slots do not limit the total either: 30 a minute for one minute is 30 sessions.
    EXPECT_EQ(parse_swarm_options({"--arrival-rate", "30/m", "--max-sessions", "2",
                                   "--arrival-duration", "1m"})
                  .test_sessions(),
              30u);

    // The simple form is what it always was.
    const SwarmOptions simple = parse_swarm_options({"--sessions", "10", "--ramp-per-second", "4"});
    EXPECT_EQ(simple.load_profile().kind(), LoadProfile::Kind::ramp);
    EXPECT_EQ(simple.test_sessions(), 10u);
    // The tenth session starts at 9 * 1000 / 4 = 2250 ms.
    EXPECT_EQ(simple.load_profile().arrival_ms(9), 2250u);
    EXPECT_EQ(simple.session_duration_ms(), 4000u);
}

struct RefusedCase {
    std::vector<std::string> arguments;
    std::string message;
};

class ProfileOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ProfileOptionsRefusedTest, SaysWhichOptionAndWhy) {
    // The whole text is compared, so a change of wording in the parser has to be made in the cases
    // too.
    EXPECT_EQ(test::error_of([] { (void)parse_swarm_options(GetParam().arguments); }),
              GetParam().message);
}

// Ends with an open quote: a case appends the refused value and the closing quote.
const std::string stages_form =
    "DURATION:TARGET,... (for example 30s:100,1m:100,30s:0; durations in ms, s, m or h up to "
    "1h, targets 0-100000, at most 100 stages, one target above 0), not '";
// Ends the messages about two options of different profiles given together.
const std::string one_profile =
    " (one load profile: --sessions with --ramp-per-second, --stages, or --arrival-rate with "
    "--max-sessions)";

// A conflict is reported under the profile's own option whatever the order given: the message
// starts with --stages even when --ramp-per-second came first. A malformed value is reported
// before a missing companion option, as --arrival-rate 5 shows. Segments count from 0, so with 2
// slots segments 0 and 1 of 3 hold them and segment 2 has none; such a run is refused instead of
// starting with nothing to do.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileOptionsRefusedTest,
    ::testing::Values(
        RefusedCase{{"--stages", "30s"}, "--stages: " + stages_form + "30s'"},
        RefusedCase{{"--stages", "30:5"}, "--stages: " + stages_form + "30:5'"},
        RefusedCase{{"--stages", "1s:5,"}, "--stages: " + stages_form + "1s:5,'"},
        RefusedCase{{"--stages", "1s:100001"}, "--stages: " + stages_form + "1s:100001'"},
        RefusedCase{{"--stages", "1s:0,2s:0"}, "--stages: " + stages_form + "1s:0,2s:0'"},
        RefusedCase{{"--stages", "1s:5", "--sessions", "5"},
                    "--stages: not together with --sessions" + one_profile},
        RefusedCase{{"--ramp-per-second", "5", "--stages", "1s:5"},
                    "--stages: not together with --ramp-per-second" + one_profile},
        RefusedCase{{"--stages", "1s:5", "--arrival-rate", "5/s"},
                    "--stages: not together with --arrival-rate" + one_profile},
        RefusedCase{{"--arrival-rate", "5/s", "--sessions", "5", "--max-sessions", "5",
                     "--arrival-duration", "1s"},
                    "--arrival-rate: not together with --sessions" + one_profile},
        RefusedCase{{"--arrival-rate", "5/s", "--max-sessions", "5"},
                    "--arrival-rate: needs --max-sessions (the sessions that may run at once) and "
                    "--arrival-duration (how long sessions arrive)"},
        RefusedCase{{"--arrival-rate", "5"},
                    "--arrival-rate: sessions per second or per minute, R/s or R/m with R from 1 "
                    "to 100000, not '5'"},
        RefusedCase{{"--arrival-rate", "0/s"},
                    "--arrival-rate: sessions per second or per minute, R/s or R/m with R from 1 "
                    "to 100000, not '0/s'"},
        RefusedCase{{"--arrival-duration", "0s"}, "--arrival-duration: a duration above 0, not '0s'"},
        RefusedCase{{"--arrival-duration", "2h"},
                    "--arrival-duration: a duration like 500ms, 30s, 2m or 1h (at most 1h), not "
                    "'2h'"},
        RefusedCase{{"--max-sessions", "5"}, "--max-sessions: only with --arrival-rate"},
        RefusedCase{{"--iterations", "2"}, "--iterations: only with --stages"},
        RefusedCase{{"--iterations", "0", "--stages", "1s:1"},
                    "--iterations: a number from 1 to 1000000 (digits only), not '0'"},
        RefusedCase{{"--stages", "1s:2", "--segment", "2/3"},
                    "--segment: segment 2 of 3 holds none of the 2 session slots (the highest "
                    "target)"},
        RefusedCase{{"--arrival-rate", "5/s", "--max-sessions", "1", "--arrival-duration", "1s",
                     "--segment", "1/2"},
                    "--segment: segment 1 of 2 holds none of the 1 session slots (--max-sessions)"},
        RefusedCase{{"--login-prefix", "b", "--commands", "pause 9-1"},
                    "--commands: pause A-B: milliseconds with 0 <= A <= B <= 600000, not '9-1'"}));

// "pause A-B" is a form of --commands, not an option, but belongs in the usage too. A missing name
// does not stop the check of the others.
TEST(ProfileOptionsTest, UsageNamesEveryProfileOption) {
    const std::string usage = swarm_usage();
    for (const char* name : {"--stages", "--iterations", "--arrival-rate", "--max-sessions",
                             "--arrival-duration", "--seed", "pause A-B"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
}

} // namespace
} // namespace ravo::swarm
