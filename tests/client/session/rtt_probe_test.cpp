// The round-trip probe's cadence, expiry, smoothing and ping texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/session/rtt_probe.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {
namespace {

// Keeps the ids used here clear of small command ids, so that reply(1) can stand for a command
// result.
constexpr std::uint64_t ping_base = 0x1000000000000ULL;

// The defaults make a successful answer that does not ask for ping reports.
Message reply(std::uint64_t request, std::string text = "pong", std::uint64_t failure = 0) {
    Message message;
    message.type = message_type_id(MessageType::Result);
    message.request = request;
    message.text = std::move(text);
    message.failure = failure;
    return message;
}

// A ping becomes due 2000 ms after the previous one. The first expires at 5000, before the fourth
// is due at 6000, so the limit of three pending never delays this schedule.
TEST(RttProbeTest, PingsEvery2000MsWithAtMostThreePendingEachGivenUpAfter5000Ms) {
    RttProbe probe;
    std::uint64_t next_id = ping_base;
    std::vector<std::uint64_t> sent_at;
    std::vector<std::uint32_t> lost_at_turn;
    // A server that never answers, turned every millisecond for 12 s.
    for (std::uint64_t now = 10000; now <= 22000; ++now) {
        if (const std::uint32_t k = probe.expire(now); k > 0) {
            // Pings start 2000 ms apart and live equally long, so no two can expire in the same
            // millisecond.
            EXPECT_EQ(k, 1u) << now;
            lost_at_turn.push_back(static_cast<std::uint32_t>(now - 10000));
        }
        if (probe.ping_due(now)) {
            probe.ping_sent(++next_id, now);
            sent_at.push_back(now - 10000);
        }
        EXPECT_LE(probe.pending(), RttProbe::max_pending);
    }
    EXPECT_EQ(sent_at, (std::vector<std::uint64_t>{0, 2000, 4000, 6000, 8000, 10000, 12000}));
    EXPECT_EQ(lost_at_turn, (std::vector<std::uint32_t>{5000, 7000, 9000, 11000}));
    // The pings of 0, 2000, 4000 and 6000 are lost by 11000; those of 8000, 10000 and 12000 are
    // still pending at the end.
    EXPECT_EQ(probe.lost(), 4u);
    EXPECT_EQ(probe.samples(), 0u);
}

TEST(RttProbeTest, ThirdPendingPingHoldsTheNextOneBack) {
    RttProbe probe;
    probe.ping_sent(ping_base + 1, 1000);
    probe.ping_sent(ping_base + 2, 3000);
    probe.ping_sent(ping_base + 3, 5000);
    // The interval since 5000 has passed, so only the count holds the ping back. The first ping is
    // 6000 ms old by now, but ping_due does not drop it; that takes a call to expire.
    EXPECT_FALSE(probe.ping_due(7000));
    // Replies may come out of order: answering the middle ping frees a slot, and the next ping is
    // due in the same millisecond.
    EXPECT_TRUE(probe.measure(reply(ping_base + 2), 7000));
    EXPECT_TRUE(probe.ping_due(7000));
}

TEST(RttProbeTest, RepliesAreSmoothedByAQuarter) {
    RttProbe probe;
    probe.ping_sent(ping_base + 1, 1000);
    probe.ping_sent(ping_base + 2, 3000);
    EXPECT_TRUE(probe.measure(reply(ping_base + 1), 1040));
    EXPECT_DOUBLE_EQ(probe.last_rtt_ms(), 40.0);
    // The first sample is taken as it is, not blended with zero.
    EXPECT_DOUBLE_EQ(probe.smoothed_rtt_ms(), 40.0);
    EXPECT_TRUE(probe.measure(reply(ping_base + 2), 3080));
    EXPECT_DOUBLE_EQ(probe.last_rtt_ms(), 80.0);
    // 40 + 0.25 * (80 - 40) = 50.
    EXPECT_DOUBLE_EQ(probe.smoothed_rtt_ms(), 50.0);
    EXPECT_EQ(probe.samples(), 2u);
    EXPECT_EQ(probe.pending(), 0u);
    // A second reply to the same ping, an expired one or a command result is
    // not a measurement.
    EXPECT_FALSE(probe.measure(reply(ping_base + 1), 3100));
    EXPECT_FALSE(probe.measure(reply(0), 3100));
    EXPECT_FALSE(probe.measure(reply(1), 3100));
    EXPECT_EQ(probe.samples(), 2u);
}

// The times are unsigned, so a plain 4000 - 5000 would wrap to a huge value. The reply still
// counts as a measurement, of 0 ms.
TEST(RttProbeTest, ClockReadingEarlierThanTheSendCountsAsZero) {
    RttProbe probe;
    probe.ping_sent(ping_base + 1, 5000);
    EXPECT_TRUE(probe.measure(reply(ping_base + 1), 4000));
    EXPECT_DOUBLE_EQ(probe.last_rtt_ms(), 0.0);
}

TEST(RttProbeTest, PingTextCarriesTheEstimateOnlyAfterTheServerAskedForIt) {
    struct Case {
        const char* name;
        std::string reply_text;
        std::uint64_t failure;
        std::uint64_t rtt;
        std::string text;
    };
    // The request is found as exact text anywhere in a reply, so one added space defeats it, and a
    // nonzero failure voids it. Estimates above 60000 are sent as 60000.
    const Case cases[] = {
        {"not asked", "pong", 0, 37, "ping"},
        {"asked", R"({"ping_report":true})", 0, 37, "ping 37"},
        {"asked inside a longer text", R"(ok {"x":1,"ping_report":true,"y":2})", 0, 12, "ping 12"},
        {"spaced is not asked", R"({"ping_report": true})", 0, 37, "ping"},
        {"failed reply is not asked", R"({"ping_report":true})", 1, 37, "ping"},
        {"capped", R"({"ping_report":true})", 0, 70000, "ping 60000"},
        {"zero", R"({"ping_report":true})", 0, 0, "ping 0"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh probe for each case, since a request for reports stays in force once seen.
        RttProbe probe;
        EXPECT_EQ(probe.ping_text(), "ping");
        probe.ping_sent(ping_base + 1, 100000);
        // As the first sample, the time becomes the estimate unchanged. Even 70000 ms is accepted,
        // because expire is not called here and so the ping is still pending.
        ASSERT_TRUE(probe.measure(reply(ping_base + 1, test.reply_text, test.failure),
                                  100000 + test.rtt));
        EXPECT_EQ(probe.ping_text(), test.text);
    }
}

TEST(RttProbeTest, EstimateIsRoundedHalfAwayFromZeroAndTheRequestStays) {
    RttProbe probe;
    probe.ping_sent(ping_base + 1, 1000);
    ASSERT_TRUE(probe.measure(reply(ping_base + 1, R"({"ping_report":true})"), 1010));
    probe.ping_sent(ping_base + 2, 3000);
    // 10 + 0.25 * (12 - 10) = 10.5
    ASSERT_TRUE(probe.measure(reply(ping_base + 2, "pong"), 3012));
    EXPECT_DOUBLE_EQ(probe.smoothed_rtt_ms(), 10.5);
    // The second reply was a plain "pong", which does not withdraw the earlier request.
    EXPECT_TRUE(probe.ping_report());
    // 10.5 becomes 11; rounding half to even would give 10.
    EXPECT_EQ(probe.ping_text(), "ping 11");
}

} // namespace
} // namespace ravo
