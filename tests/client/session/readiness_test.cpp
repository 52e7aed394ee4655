// A turn for a deadline alone (the socket not shown readable) receives
// nothing, yet checks every limit as a turn after readiness does.

#include <cstdint>

#include <gtest/gtest.h>

#include "client/session/client_session.hpp"
#include "tests/client/session/session_rig.hpp"

namespace ravo::test {
namespace {

// The first moment at which a session that has received nothing since start_ms times out.
constexpr std::uint64_t silence_end = start_ms + ClientSession::silence_limit_ms;

TEST(Readiness, ATurnForADeadlineReceivesNothing) {
    SessionRig rig;
    rig.deliver(make_welcome(marker_bit));
    // The Welcome is already waiting, but without readiness it stays unread: the endpoint is
    // polled, the state does not move, and the next turn picks it up.
    rig.session.tick(start_ms + 10, false);
    EXPECT_EQ(rig.connection.receive_calls(), 0u);
    EXPECT_EQ(rig.endpoint.polls(), 1u);
    EXPECT_EQ(rig.session.state(), SessionState::AwaitingWelcome);
    rig.session.tick(start_ms + 11, true);
    EXPECT_EQ(rig.connection.receive_calls(), 1u);
    EXPECT_EQ(rig.session.state(), SessionState::AwaitingBaseline);
}

TEST(Readiness, AtTheSilenceLimitWhatArrivedIsReadFirst) {
    SessionRig rig;
    rig.activate(make_welcome(marker_bit));
    // At exactly this time a turn reads even without readiness; otherwise a record already waiting
    // would be lost to a timeout.
    const std::uint64_t deadline = rig.session.deadline_ms();
    rig.deliver(make_entity(MessageType::EntityEnter, 4, 120, make_welcome(marker_bit)));
    rig.session.tick(deadline, false);  // the record refreshes the limit
    EXPECT_EQ(rig.session.deadline_ms(), deadline + ClientSession::silence_limit_ms);
}

TEST(Readiness, TheLimitsHoldWithoutReadiness) {
    {
        SessionRig rig;
        // One millisecond before the limit must not throw; an exception here would fail the test,
        // as nothing catches it.
        rig.session.tick(silence_end - 1, false);
        EXPECT_EQ(error_of([&] { rig.session.tick(silence_end, false); }),
                  "connection closed or timed out");
    }
    {
        SessionRig rig;
        // A closed connection ends the session at once, 10 ms in and long before the silence
        // limit, with the same error text.
        rig.connection.close();
        EXPECT_EQ(error_of([&] { rig.session.tick(start_ms + 10, false); }),
                  "connection closed or timed out");
    }
}

} // namespace
} // namespace ravo::test
