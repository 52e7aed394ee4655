/*
 * Drives SessionLimits with hand-picked millisecond times, so no test waits on a real clock. The
 * object remembers when the connection was accepted, when records arrived and when output stalled,
 * and passed() reports which limit, if any, has run out for the phase it is given. The record rate
 * is answered by record_arrived() itself, and the closing grace has its own start and query.
 */
#include "server/session/session_limits.hpp"

#include <gtest/gtest.h>

namespace ravo::server {
namespace {

// Accepted at 100, so both limits are measured from there. Each one is inclusive: nothing at limit
// - 1, passed at exactly the limit.
TEST(SessionLimits, FirstRecordAndHandshakeCountFromTheAccept) {
    ConnectionLimits limits;
    SessionLimits session(limits, 100);
    EXPECT_FALSE(session.passed(PeerPhase::awaiting_hello, false, 100 + limits.first_record_ms - 1));
    const auto first = session.passed(PeerPhase::awaiting_hello, false, 100 + limits.first_record_ms);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->error, "first record time limit");
    EXPECT_EQ(first->reason, RejectReason::TimeLimit);
    // A record arrived: the handshake's limit is the one that counts.
    EXPECT_FALSE(session.passed(PeerPhase::awaiting_hello, true, 100 + limits.first_record_ms));
    const auto handshake = session.passed(PeerPhase::awaiting_join, true, 100 + limits.handshake_ms);
    ASSERT_TRUE(handshake);
    EXPECT_STREQ(handshake->error, "handshake time limit");
}

// The record at 5000 restarts the idle clock, so the limit falls at 5000 + idle_ms and not at
// idle_ms after the accept.
TEST(SessionLimits, IdleCountsFromTheLastRecordAndEndingPhasesHaveNone) {
    ConnectionLimits limits;
    SessionLimits session(limits, 0);
    ASSERT_TRUE(session.record_arrived(5000));
    EXPECT_FALSE(session.passed(PeerPhase::active, true, 5000 + limits.idle_ms - 1));
    const auto idle = session.passed(PeerPhase::active, true, 5000 + limits.idle_ms);
    ASSERT_TRUE(idle);
    EXPECT_STREQ(idle->error, "idle limit");
    EXPECT_FALSE(session.passed(PeerPhase::closing, true, 1000000));
    EXPECT_FALSE(session.passed(PeerPhase::closed, true, 1000000));
}

// Three records use up the allowance and the fourth, one millisecond later, is refused. By 2000
// nearly a full second has refilled it.
TEST(SessionLimits, RecordRateIsCountedPerSecond) {
    ConnectionLimits limits;
    limits.records_per_second = 3;
    SessionLimits session(limits, 0);
    EXPECT_TRUE(session.record_arrived(1000));
    EXPECT_TRUE(session.record_arrived(1001));
    EXPECT_TRUE(session.record_arrived(1002));
    EXPECT_FALSE(session.record_arrived(1003));
    EXPECT_TRUE(session.record_arrived(2000));
}

// A second's worth at the end of one second and another at the start of
// the next are twice the rate: the second burst waits for the refill.
TEST(SessionLimits, RecordRateHasNoWindowEdgeToBurstAcross) {
    ConnectionLimits limits;
    limits.records_per_second = 4;
    SessionLimits session(limits, 0);
    for (std::uint64_t at : {1998u, 1999u, 1999u, 1999u}) {
        EXPECT_TRUE(session.record_arrived(at)) << at;
    }
    EXPECT_FALSE(session.record_arrived(2000));
    EXPECT_FALSE(session.record_arrived(2001));
    // At four per second one record is earned every 250 ms. The two refused records did not use up
    // any of that, or this one would fail too.
    EXPECT_TRUE(session.record_arrived(2250));   // a quarter second: one more
    EXPECT_FALSE(session.record_arrived(2251));
}

// Output counts as drained only when the transport is empty and no records wait above it; queued()
// alone is enough to undo it.
TEST(SessionLimits, StalledOutputAndTheClosingGrace) {
    ConnectionLimits limits;
    SessionLimits session(limits, 0);
    session.queued();
    EXPECT_FALSE(session.drained());
    session.output_drained(false, true, 200);
    EXPECT_FALSE(session.passed(PeerPhase::active, true, 200 + limits.stall_ms - 1));
    // Incoming traffic must not reset the stall clock, which still runs from 200. It also keeps
    // the idle limit from being the one that is reported.
    ASSERT_TRUE(session.record_arrived(200 + limits.stall_ms - 1));
    const auto stalled = session.passed(PeerPhase::active, true, 200 + limits.stall_ms);
    ASSERT_TRUE(stalled);
    EXPECT_STREQ(stalled->error, "client reads too slowly");
    // No reject reason accompanies a stall, as the client is not reading; PeerSession then goes
    // straight to closed.
    EXPECT_FALSE(stalled->reason);
    session.output_drained(true, false, 300);
    EXPECT_FALSE(session.drained());  // records still queued above the transport
    session.output_drained(true, true, 300);
    EXPECT_TRUE(session.drained());
    session.closing(400);
    EXPECT_FALSE(session.grace_over(400 + limits.closing_grace_ms - 1));
    EXPECT_TRUE(session.grace_over(400 + limits.closing_grace_ms));
}

} // namespace
} // namespace ravo::server
