#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "shared/protocol/message/limits.hpp"
#include "server/session/peer_session.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/server/session/session_fixture.hpp"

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
    // Joined but never acknowledging the baseline holds no place for longer.
    {"handshake after the baseline", [](PeerSession& s) { SessionFixture::join(s, 0); }, check_at,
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

// A connection displaced by a newcomer before it sent a whole record: told
// and closed once its first record came (or the grace passed), or closed at
// once.
TEST(PeerSession, ADisplacedConnectionIsToldOrClosedAtOnce) {
    SessionFixture fixture;
    auto told = fixture.connect(0, 1);
    told->displace(true, 10);
    const std::vector<Message> replies = SessionFixture::take(*told);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].type, message_type_id(MessageType::Reject));
    EXPECT_EQ(replies[0].reason, reject_reason_id(RejectReason::ServerFull));
    EXPECT_EQ(replies[0].compatibility, "too many connections");
    EXPECT_EQ(told->ending().kind, "dropped");
    told->output_drained(true, 11);
    told->check_limits(11);
    EXPECT_EQ(told->phase(), PeerPhase::closing);  // its Hello is still to be taken in
    told->check_limits(10 + limits.closing_grace_ms);
    EXPECT_EQ(told->phase(), PeerPhase::closed);

    auto silent = fixture.connect(0, 2);
    silent->displace(false, 10);
    EXPECT_TRUE(SessionFixture::take(*silent).empty());
    EXPECT_EQ(silent->phase(), PeerPhase::closed);
    EXPECT_EQ(silent->ending().text, "too many connections");
}

// Saying Hello takes no player's place: the capacity and each address's
// share count sessions from their BaselineAck, and are checked again there.
TEST(PeerSession, PlayersCountFromTheirBaselineAck) {
    SessionFixture fixture;
    fixture.services.policy.capacity = 3;
    fixture.services.limits.players_per_address = 2;
    std::vector<std::unique_ptr<PeerSession>> sessions;
    std::vector<std::uint64_t> ticks;
    // Five sessions of one address say Hello and Join: all are welcome.
    for (std::uint64_t id = 1; id <= 5; ++id) {
        sessions.push_back(fixture.connect(0, id));
        ticks.push_back(SessionFixture::join(*sessions.back(), 0));
        ASSERT_EQ(sessions.back()->phase(), PeerPhase::awaiting_ack) << id;
    }
    EXPECT_EQ(fixture.services.roster.size(), 0u);
    // Two acknowledge: the address's share is taken.
    for (std::size_t i = 0; i < 2; ++i) {
        sessions[i]->receive(SessionFixture::with_session(MessageType::BaselineAck, sessions[i]->session(), ticks[i]), 1);
        EXPECT_EQ(sessions[i]->phase(), PeerPhase::active);
        EXPECT_TRUE(sessions[i]->joined());
    }
    SessionFixture::take(*sessions[0]);
    SessionFixture::take(*sessions[1]);
    sessions[2]->receive(SessionFixture::with_session(MessageType::BaselineAck, sessions[2]->session(), ticks[2]), 1);
    EXPECT_EQ(sessions[2]->ending().kind, "rejected");
    EXPECT_EQ(sessions[2]->ending().text, "too many players from this address");
    EXPECT_FALSE(sessions[2]->in_world());
    EXPECT_FALSE(sessions[2]->joined());
    // A Hello from that address is refused at once; another address joins
    // and fills the server.
    auto more = fixture.connect(2, 6);
    more->receive(SessionFixture::hello(), 2);
    EXPECT_EQ(more->ending().text, "too many players from this address");
    auto other = fixture.connect(2, 7, "127.0.0.9");
    SessionFixture::activate(*other, 2);
    EXPECT_TRUE(other->joined());
    EXPECT_EQ(fixture.services.roster.size(), 3u);
    auto late = fixture.connect(3, 8, "127.0.0.10");
    late->receive(SessionFixture::hello(), 3);
    EXPECT_EQ(late->ending().reason, RejectReason::ServerFull);
    EXPECT_EQ(late->ending().text, "server full");
    // A player that leaves frees its place and its address's share.
    sessions[0]->receive(SessionFixture::with_session(MessageType::Leave, sessions[0]->session()), 4);
    EXPECT_EQ(fixture.services.roster.size(), 2u);
    EXPECT_EQ(fixture.services.roster.from_host("127.0.0.1"), 1u);
    sessions[3]->receive(SessionFixture::with_session(MessageType::BaselineAck, sessions[3]->session(), ticks[3]), 4);
    EXPECT_TRUE(sessions[3]->joined());
}

}  // namespace
}  // namespace ravo::server
