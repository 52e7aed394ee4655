/*
 * Checks how a start time given as text becomes a moment in Unix milliseconds, and how a wait for
 * such a moment ends. Two tables drive parse_start_at with a fixed now, so those results do not
 * depend on the real clock: one lists texts with the moment they mean, the other texts with the
 * exact error. Only the last test uses the wall clock and the process-wide stop_requested flag.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "shared/platform/signals.hpp"
#include "swarm/options/start_time.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

// 2026-12-19T10:00:00Z
constexpr UnixMs ten_o_clock = 1'797'674'400'000;

// A relative value counts from now, while an absolute one ignores it except for the range check.
// That is why a start 60 s in the past still yields its own moment and not now.
struct AcceptedCase {
    std::string value;
    UnixMs now;
    UnixMs moment;
};

class StartAtAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(StartAtAcceptedTest, IsTheMomentMeant) {
    EXPECT_EQ(parse_start_at(GetParam().value, GetParam().now), GetParam().moment) << GetParam().value;
}

// The edges belong to the accepted range: exactly 60 s in the past and exactly 24 h ahead, as
// +1440m is 86,400,000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartAtAcceptedTest,
    ::testing::Values(
        AcceptedCase{"2026-12-19T10:00:00Z", ten_o_clock - 5000, ten_o_clock},
        AcceptedCase{"2026-12-19T10:00:00Z", ten_o_clock, ten_o_clock},
        // in the past by up to a minute: starts at once
        AcceptedCase{"2026-12-19T10:00:00Z", ten_o_clock + 60'000, ten_o_clock},
        AcceptedCase{"2026-12-19T10:00:59Z", ten_o_clock, ten_o_clock + 59'000},
        AcceptedCase{"2026-12-20T09:59:59Z", ten_o_clock, ten_o_clock + 86'399'000},
        AcceptedCase{"2028-02-29T00:00:00Z", 1'835'395'200'000 - 1000, 1'835'395'200'000},
        AcceptedCase{"2027-01-01T00:00:00Z", 1'798'761'600'000, 1'798'761'600'000},
        AcceptedCase{"+30s", ten_o_clock, ten_o_clock + 30'000},
        AcceptedCase{"+0s", ten_o_clock, ten_o_clock},
        AcceptedCase{"+2m", ten_o_clock, ten_o_clock + 120'000},
        AcceptedCase{"+1440m", ten_o_clock, ten_o_clock + 86'400'000}));

struct RefusedCase {
    std::string value;
    std::string message;
};

class StartAtRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The lambda needs no capture, since GetParam is a static member and ten_o_clock a constant.
TEST_P(StartAtRefusedTest, SaysWhy) {
    EXPECT_EQ(test::error_of([] { (void)parse_start_at(GetParam().value, ten_o_clock); }), GetParam().message);
}

const std::string form = "a UTC time YYYY-MM-DDTHH:MM:SSZ or +Ns / +Nm from now";

// A well-formed time out of range gets a message that shows now; everything else gets the expected
// form. Both 2026-12-20T10:00:01Z and +86401s lie one second beyond 24 h, yet the relative one is
// refused by its form. Dates are checked against the calendar, so February 29 is refused in 2026
// but accepted in 2028.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartAtRefusedTest,
    ::testing::Values(
        RefusedCase{"2026-12-19T09:58:59Z",
                    "--start-at: more than 60 s in the past (now 2026-12-19T10:00:00Z), not '2026-12-19T09:58:59Z'"},
        RefusedCase{"2026-12-20T10:00:01Z",
                    "--start-at: more than 24 h ahead (now 2026-12-19T10:00:00Z), not '2026-12-20T10:00:01Z'"},
        RefusedCase{"+86401s", "--start-at: " + form + ", not '+86401s'"},
        RefusedCase{"2026-12-19T10:00:00", "--start-at: " + form + ", not '2026-12-19T10:00:00'"},
        RefusedCase{"2026-12-19 10:00:00Z", "--start-at: " + form + ", not '2026-12-19 10:00:00Z'"},
        RefusedCase{"2026-12-19T10:00:00+01:00", "--start-at: " + form + ", not '2026-12-19T10:00:00+01:00'"},
        RefusedCase{"2026-02-29T10:00:00Z", "--start-at: " + form + ", not '2026-02-29T10:00:00Z'"},
        RefusedCase{"2026-13-01T10:00:00Z", "--start-at: " + form + ", not '2026-13-01T10:00:00Z'"},
        RefusedCase{"2026-12-19T24:00:00Z", "--start-at: " + form + ", not '2026-12-19T24:00:00Z'"},
        RefusedCase{"2026-12-19T10:60:00Z", "--start-at: " + form + ", not '2026-12-19T10:60:00Z'"},
        RefusedCase{"+30", "--start-at: " + form + ", not '+30'"},
        RefusedCase{"+s", "--start-at: " + form + ", not '+s'"},
        RefusedCase{"+-5s", "--start-at: " + form + ", not '+-5s'"},
        RefusedCase{"+30h", "--start-at: " + form + ", not '+30h'"},
        RefusedCase{"", "--start-at: " + form + ", not ''"}));

TEST(StartTimeTest, UtcTextIsTheInverseOfTheAbsoluteForm) {
    const std::pair<const char*, UnixMs> moments[] = {{"2026-12-19T10:00:00Z", ten_o_clock},
                                                      {"1970-01-01T00:00:00Z", 0},
                                                      {"2028-02-29T23:59:59Z", 1'835'481'599'000},
                                                      {"2099-12-31T12:34:56Z", 4'102'403'696'000}};
    for (const auto& [text, moment] : moments) {
        EXPECT_EQ(utc_text(moment), text);
        // The moment serves as its own now, which keeps dates as far apart as 1970 and 2099 within
        // the accepted range.
        EXPECT_EQ(parse_start_at(text, moment), moment) << text;
    }
    // Milliseconds are cut off, not rounded: 999 ms past the second still prints that second.
    EXPECT_EQ(utc_text(ten_o_clock + 999), "2026-12-19T10:00:00Z");
}

TEST(StartTimeTest, AStopEndsTheWaitAndAPastMomentDoesNotWait) {
    EXPECT_TRUE(wait_until(wall_clock_ms() - 1000));
    // Set before the wait begins, so the wait for a moment an hour ahead must notice the flag and
    // return false.
    stop_requested.store(true);
    EXPECT_FALSE(wait_until(wall_clock_ms() + 3'600'000));
    // The flag outlives this test, and left set it would end waits in later tests of the same
    // process.
    stop_requested.store(false);
}

} // namespace
} // namespace ravo::swarm
