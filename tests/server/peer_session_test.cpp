#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "shared/protocol/limits.hpp"
#include "server/peer_session.hpp"
#include "shared/protocol/reject_reason.hpp"
#include "tests/server/session_fixture.hpp"

namespace ravo::server {
namespace {

using test::SessionFixture;

// One limit: what brings the session near it (at time 0), what is done at
// a time t (t = limit - 1 changes nothing, t = limit ends the connection),
// and how it ends.
struct LimitCase {
    const char* name;
    std::function<void(PeerSession&)> setup;  // at time 0
    std::function<void(PeerSession&, std::uint64_t)> at;
    std::uint64_t limit;
    const char* kind;
    std::optional<RejectReason> reason;  // of the Reject sent
    const char* text;
};

void check_at(PeerSession& s, std::uint64_t t) { s.check_limits(t); }

const ConnectionLimits limits;

const LimitCase limit_cases[] = {
    {"first record", [](PeerSession&) {}, check_at, limits.first_record_ms, "dropped",
     RejectReason::TimeLimit, "first record time limit"},
    {"handshake", [](PeerSession& s) { s.receive(SessionFixture::hello(), 0); }, check_at,
     limits.handshake_ms, "dropped", RejectReason::TimeLimit, "handshake time limit"},
    {"idle", [](PeerSession& s) { SessionFixture::activate(s, 0); }, check_at, limits.idle_ms, "dropped",
     RejectReason::TimeLimit, "idle limit"},
    {"slow reader",
     [](PeerSession& s) {
         SessionFixture::activate(s, 0);
         s.output_drained(false, 0);
     },
     [](PeerSession& s, std::uint64_t t) {
         s.receive(SessionFixture::standing(s, t + 1), t);  // an active client that does not read
         s.check_limits(t);
     },
     limits.stall_ms, "dropped", std::nullopt, "client reads too slowly"},
    // Counted in records within one second rather than milliseconds: the
    // session's three handshake records, then ClientStates, all at 500 ms.
    {"record rate", [](PeerSession&) {},
     [](PeerSession& s, std::uint64_t records) {
         SessionFixture::activate(s, 500);
         for (std::uint64_t i = 3; i < records; ++i) {
             s.receive(SessionFixture::standing(s, i), 500);
         }
     },
     limits.records_per_second + 1, "dropped", RejectReason::ProtocolViolation, "record rate limit exceeded"},
    {"closing grace",
     [](PeerSession& s) {
         Message query;
         query.type = message_type_id(MessageType::StatusQuery);
         query.request = 5;
         s.receive(encode_record(query), 0);
         s.output_drained(false, 0);
     },
     check_at, limits.closing_grace_ms, "answered", std::nullopt, ""},
};

TEST(PeerSessionLimits, NothingHappensAMillisecondBeforeALimitAndTheConnectionEndsAtIt) {
    for (const LimitCase& c : limit_cases) {
        SCOPED_TRACE(c.name);
        {
            SessionFixture fixture;
            auto session = fixture.connect(0);
            c.setup(*session);
            const PeerPhase before = session->phase();
            const std::string ended = session->ending().kind;
            c.at(*session, c.limit - 1);
            EXPECT_EQ(session->ending().kind, ended);
            EXPECT_NE(session->phase(), PeerPhase::closed);
            if (before != PeerPhase::closing) {
                EXPECT_NE(session->phase(), PeerPhase::closing);
            }
        }
        SessionFixture fixture;
        auto session = fixture.connect(0);
        c.setup(*session);
        SessionFixture::take(*session);
        c.at(*session, c.limit);
        EXPECT_EQ(session->ending().kind, c.kind);
        EXPECT_EQ(session->ending().reason, c.reason);
        EXPECT_EQ(session->ending().text, c.text);
        const std::vector<Message> replies = SessionFixture::take(*session);
        if (c.reason) {
            ASSERT_FALSE(replies.empty());
            EXPECT_EQ(replies.back().type, message_type_id(MessageType::Reject));
            EXPECT_EQ(replies.back().reason, reject_reason_id(*c.reason));
            EXPECT_EQ(session->phase(), PeerPhase::closing);
        } else {
            EXPECT_EQ(session->phase(), PeerPhase::closed);
        }
        EXPECT_FALSE(session->in_world());
    }
}

TEST(PeerSession, TheFirstFrameIsBoundedByWhatTheLargestHelloNeeds) {
    SessionFixture fixture;
    auto session = fixture.connect(0);
    Message hello = decode_record(SessionFixture::hello());
    hello.compatibility.assign(max_compatibility_size, 'a');
    hello.capabilities = ~std::uint64_t{0};
    hello.echo = ~std::uint64_t{0};
    EXPECT_LE(encode_record(hello).size(), session->frame_limit());
    session->receive(encode_record(hello), 0);
    EXPECT_EQ(session->frame_limit(), max_record_size);
}

// A connection turned away at once is closed only once its first record
// (or its close) has been taken in: closing with that record unread would
// reset the connection and could destroy the Reject before it is read.
TEST(PeerSession, ATurnedAwayConnectionIsClosedAfterItsFirstRecordArrived) {
    SessionFixture fixture;
    auto session = fixture.connect(0);
    session->turn_away(0);
    const std::vector<Message> replies = SessionFixture::take(*session);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].reason, reject_reason_id(RejectReason::ServerFull));
    session->output_drained(true, 1);
    session->check_limits(1);
    EXPECT_EQ(session->phase(), PeerPhase::closing);
    session->receive(SessionFixture::hello(), 2);
    session->check_limits(2);
    EXPECT_EQ(session->phase(), PeerPhase::closed);
    EXPECT_TRUE(SessionFixture::take(*session).empty());
}

}  // namespace
}  // namespace ravo::server
