/*
 * Checks the opening exchange of a client session: the bytes of its Hello, which Welcomes it
 * accepts, how a Reject becomes text, and when silence, a close or a malformed record ends it.
 * Most tests build a rig, queue server records with deliver and then call tick with an explicit
 * time. Records take effect only inside tick, and a failure leaves it as an error whose text
 * error_of returns. Times are offsets from start_ms, where the five second limit begins. The
 * capability and rejection text tests call their functions directly without a rig.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/session/rejection_text.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/client/session/session_rig.hpp"

namespace ravo::test {
namespace {

// Writes the lowest byte first, so 2 becomes 02 followed by seven zero bytes. Building the bytes
// by hand keeps the expected Hello independent of the record encoder, so one mistake cannot hide
// on both sides.
std::string u64_bytes(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

TEST(Hello, PlainOfferIsTheFiftyTwoByteRecord) {
    SessionRig rig(0, marker_bit, "headless");
    // Building the rig is enough to queue the Hello, as no tick is called here. The assert also
    // guards the index into sent() below.
    ASSERT_EQ(rig.sent_count(), 1u);
    // The parts add up to the 52 bytes checked below: 1 for this byte, 5 * 8 = 40 for the numbers,
    // 3 more, and 8 for "headless".
    std::string expected = "\x01";
    for (std::uint64_t value : {1, 0, 2, 1, 0}) {
        expected += u64_bytes(value);
    }
    // The explicit length 3 keeps the final zero byte; building the string from the bare literal
    // would stop in front of it.
    expected += std::string("\x08\x08\x00", 3) + "headless";
    EXPECT_EQ(rig.connection.sent()[0], expected);
    EXPECT_EQ(rig.connection.sent()[0].size(), 52u);
    // Queued only: the caller's flush writes it.
    EXPECT_EQ(rig.connection.flush_calls(), 0u);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_welcome");
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 5000);
}

TEST(Hello, OffersTheDriverBitsAndTheAdapterBitsWithTheProfile) {
    SessionRig rig(vehicle_offer, marker_and_jumps, "studio");
    const Message hello = rig.sent(0);
    // The driver's bits and the adapter's bits are joined with OR, so the server sees one set and
    // cannot tell which side a bit came from.
    EXPECT_EQ(hello.capabilities, vehicle_offer | marker_and_jumps);
    EXPECT_EQ(hello.compatibility, "studio");
    EXPECT_EQ(hello.protocol, 1u);
    EXPECT_EQ(hello.revision, 2u);
    EXPECT_EQ(rig.session.hello(), hello);
}

// Vehicles need both login and shared world: the flag adds 0x40 only in the last row, 0x42E to
// 0x46E, and is ignored in the first three. Login and shared world together also give more than
// their sum, as 0x40A | 0x4 is 0x40E while the offer is 0x42E, so 0x20 depends on both.
TEST(Capabilities, OfferFollowsLoginSharedWorldAndVehicles) {
    EXPECT_EQ(capability_offer(false, false, true), 0u);
    EXPECT_EQ(capability_offer(false, true, true), 0x4u);
    EXPECT_EQ(capability_offer(true, false, true), 0x40Au);
    EXPECT_EQ(capability_offer(true, true, false), 0x42Eu);
    EXPECT_EQ(capability_offer(true, true, true), 0x46Eu);
}

// One row of the acceptance table. The test builds a Welcome that suits the offer, lets change
// alter it, and compares the outcome with expected, so a row shows only what differs from an
// acceptable Welcome.
struct WelcomeCase {
    const char* name;
    std::uint64_t offer;  // the driver's offer; the adapter adds 0x1
    std::function<void(Message&)> change;
    const char* expected;  // nullptr: accepted
};

const std::uint64_t frame_offer = capability_offer(false, true, false);
// Works out to 0x4 | 0x1 = 0x5. It must stay below frame_offer, because constants in one source
// file are initialised from top to bottom.
const std::uint64_t frame_grant = frame_offer | 0x1;

// Tick rates from 10 to 120 pass, both ends included. The rate of 2^32 + 20 would look like a
// valid 20 if it were cut to 32 bits before the check. The row that withholds gameplay also sets
// protocol 2, which shows that the gameplay answer is chosen ahead of the general "invalid
// selection".
const std::vector<WelcomeCase>& welcome_cases() {
    static const std::vector<WelcomeCase> cases = {
        {"plain", 0, [](Message&) {}, nullptr},
        {"not a welcome", 0, [](Message& m) { m.type = message_type_id(MessageType::Notice); },
         "invalid selection"},
        {"gameplay offered, not granted", login_offer,
         [](Message& m) { m.capabilities = 0; m.protocol = 2; },
         "server does not offer gameplay (start it with --data)"},
        {"protocol 2", 0, [](Message& m) { m.protocol = 2; }, "invalid selection"},
        {"revision 3", 0, [](Message& m) { m.revision = 3; }, "invalid selection"},
        {"revision 1 without frame", 0, [](Message& m) { m.revision = 1; }, nullptr},
        {"session 0", 0, [](Message& m) { m.session = 0; }, "invalid selection"},
        {"entity 0", 0, [](Message& m) { m.entity = 0; }, "invalid selection"},
        {"tick rate 9", 0, [](Message& m) { m.tick_rate = 9; }, "invalid selection"},
        {"tick rate 10", 0, [](Message& m) { m.tick_rate = 10; }, nullptr},
        {"tick rate 120", 0, [](Message& m) { m.tick_rate = 120; }, nullptr},
        {"tick rate 121", 0, [](Message& m) { m.tick_rate = 121; }, "invalid selection"},
        {"tick rate above 32 bits", 0, [](Message& m) { m.tick_rate = (1ULL << 32) + 20; },
         "invalid selection"},
        {"account login not offered", 0,
         [](Message& m) { m.capabilities |= capability_bit(Capability::AccountLogin); },
         "invalid selection"},
        {"marker bit granted", 0, [](Message& m) { m.capabilities = marker_bit; }, nullptr},
        {"echo differs", 0, [](Message& m) { m.echo = 1; }, "invalid selection"},
        {"frame granted without extension", frame_offer,
         [](Message& m) { m.world_frame = 0; m.frame_epoch = 0; m.world_epoch = 0; },
         "shared world frame unavailable or inconsistent"},
        {"extension without frame grant", 0,
         [](Message& m) { m.world_frame = frame_id; m.frame_epoch = 1; m.world_epoch = 1; },
         "shared world frame unavailable or inconsistent"},
        {"frame with revision 1", frame_offer, [](Message& m) { m.revision = 1; },
         "shared world frame unavailable or inconsistent"},
        {"frame epoch differs", frame_offer, [](Message& m) { m.world_epoch = frame_epoch + 1; },
         "shared world frame unavailable or inconsistent"},
        {"frame offered, not granted", frame_offer,
         [](Message& m) {
             // The frame fields are cleared along with the grant so that the two agree with each
             // other. What remains wrong is that an offered frame was not granted.
             m.capabilities = marker_bit;
             m.world_frame = 0;
             m.frame_epoch = 0;
             m.world_epoch = 0;
         },
         "shared world frame unavailable or inconsistent"},
        {"frame granted", frame_offer, [](Message&) {}, nullptr},
    };
    return cases;
}

// Runs each row on a fresh rig, since a refused Welcome ends the tick with an error. Accepted rows
// must create the replicas and send a Join, while refused rows must leave no trace.
TEST(Welcome, AcceptanceTestsInOrder) {
    for (const WelcomeCase& test : welcome_cases()) {
        SCOPED_TRACE(test.name);
        SessionRig rig(test.offer);
        // Rows that offer the frame are granted 0x5. The others get back just the driver's offer,
        // so the plain row is granted 0 and still passes without the marker bit.
        const std::uint64_t grant =
            has_capability(test.offer, Capability::SharedWorldFrame) ? frame_grant : test.offer;
        Message welcome = make_welcome(grant);
        test.change(welcome);
        rig.deliver(welcome);
        if (test.expected == nullptr) {
            rig.tick(start_ms + 1);
            EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_baseline");
            EXPECT_EQ(rig.session.welcome(), welcome);
            EXPECT_EQ(rig.session.granted(), welcome.capabilities);
            ASSERT_NE(rig.session.replicas(), nullptr);
            EXPECT_EQ(rig.session.replicas()->session(), session_id);
            // The replicas register themselves as the adapter's world listener as part of
            // accepting the Welcome.
            EXPECT_EQ(rig.adapter.listener(), rig.session.replicas());
            EXPECT_EQ(rig.session.vehicles_store(), nullptr);
            // The Hello from construction and the Join that answers the Welcome.
            ASSERT_EQ(rig.sent_count(), 2u);
            Message join = make_session_record(MessageType::Join, welcome.session);
            EXPECT_EQ(rig.last_sent(), join);
            // The Welcome does not move the deadline.
            EXPECT_EQ(rig.session.deadline_ms(), start_ms + 5000);
        } else {
            EXPECT_EQ(error_of([&] { rig.tick(start_ms + 1); }), test.expected);
            // The checks run before the session changes anything: the state, the stored Welcome,
            // the replicas, the listener and the sent records are as they were after the Hello.
            EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_welcome");
            EXPECT_EQ(rig.session.welcome(), Message{});
            EXPECT_EQ(rig.session.replicas(), nullptr);
            EXPECT_EQ(rig.adapter.listener(), nullptr);
            EXPECT_EQ(rig.sent_count(), 1u);
        }
    }
}

TEST(Welcome, VehiclesGrantCreatesTheVehicleStore) {
    SessionRig rig(vehicle_offer);
    Message welcome = make_welcome(vehicle_offer | 1);
    // Set to a rate of its own so the checks below show that the Welcome's value reaches both the
    // vehicle store and the render clock.
    welcome.tick_rate = 30;
    rig.tick_with(welcome, start_ms + 1);
    ASSERT_NE(rig.session.vehicles_store(), nullptr);
    EXPECT_EQ(rig.session.vehicles_store()->session(), session_id);
    EXPECT_EQ(rig.session.vehicles_store()->tick_rate(), 30u);
    EXPECT_EQ(rig.session.render_clock().tick_rate(), 30u);

    // Releasing must also clear the adapter's listener, which pointed at the replicas; left in
    // place it would refer to a destroyed object.
    rig.session.release_stores();
    EXPECT_EQ(rig.session.vehicles_store(), nullptr);
    EXPECT_EQ(rig.session.replicas(), nullptr);
    EXPECT_EQ(rig.adapter.listener(), nullptr);
}

TEST(Welcome, VehiclesOfferedButNotGrantedHasNoStore) {
    SessionRig rig(vehicle_offer);
    // Takes the vehicles bit out of the offer and adds the marker bit. A missing vehicles grant is
    // tolerated, unlike gameplay or the world frame, whose absence the table above refuses.
    rig.tick_with(make_welcome((vehicle_offer & ~capability_bit(Capability::Vehicles)) |
                               capability_bit(Capability::Marker)),
                  start_ms + 1);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_baseline");
    EXPECT_EQ(rig.session.vehicles_store(), nullptr);
}

struct RejectCase {
    RejectReason reason;
    const char* detail;
    const char* expected;
};

// A Reject gives the same text in each of the three states. TlsRequired has fixed text and ignores
// the detail. With an empty detail the other reasons fall back to their number, as in "join
// rejected: 3". Otherwise known keys in the detail become sentences joined by "; ", and a detail
// without a usable key or value is shown as it came, as with "missing=" and "busy".
TEST(Reject, MessagesInEveryState) {
    using enum RejectReason;
    const RejectCase cases[] = {
        {TlsRequired, "missing=voice", "join rejected: the server requires TLS (use --tls-pin)"},
        {TlsRequired, "", "join rejected: the server requires TLS (use --tls-pin)"},
        {HostNotAdmitted, "", "join rejected: 3"},
        {RateLimited, "", "join rejected: 7"},
        {ServerFull, "missing=voice",
         "join rejected: this server requires capabilities your client or game host does not "
         "provide: voice"},
        {ServerFull, "host=headless;allowed=arena,studio",
         "join rejected: this server does not admit the 'headless' compatibility host "
         "(allowed: arena,studio)"},
        {ServerFull, "missing=jumps;host=headless",
         "join rejected: this server requires capabilities your client or game host does not "
         "provide: jumps; this server does not admit the 'headless' compatibility host "
         "(allowed: )"},
        {ServerFull, "xhost=a;host=b", "join rejected: xhost=a;host=b"},
        {ServerFull, "missing=", "join rejected: missing="},
        {ServerFull, "busy", "join rejected: busy"},
    };
    for (const SessionState state : {SessionState::AwaitingWelcome,
                                     SessionState::AwaitingBaseline, SessionState::Active}) {
        for (const RejectCase& test : cases) {
            SCOPED_TRACE(std::string(session_state_name(state)) + " / " + test.detail);
            // A rejection ends the session, so each pairing of state and row needs a rig of its
            // own. For AwaitingWelcome neither branch below runs, as a new rig is already in that
            // state.
            SessionRig rig(login_offer);
            const Message welcome = make_welcome(login_offer);
            if (state == SessionState::AwaitingBaseline) {
                rig.tick_with(welcome, start_ms + 1);
            } else if (state == SessionState::Active) {
                rig.activate(welcome);
            }
            // Collects the hook's calls to prove that it runs exactly once and receives the raw
            // reason and detail, not the text made for the user.
            std::vector<std::pair<std::uint64_t, std::string>> told;
            rig.session.on_reject = [&](std::uint64_t reason, const std::string& detail) {
                told.emplace_back(reason, detail);
            };
            Message reject = make_message(MessageType::Reject);
            reject.reason = reject_reason_id(test.reason);
            reject.compatibility = test.detail;
            rig.deliver(reject);
            EXPECT_EQ(error_of([&] { rig.tick(start_ms + 20); }), test.expected);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].first, reject_reason_id(test.reason));
            EXPECT_EQ(told[0].second, test.detail);
        }
    }
}

// The hook is optional. Leaving it unset must not replace the rejection with another error.
TEST(Reject, WithoutHookStillFails) {
    SessionRig rig;
    Message reject = make_message(MessageType::Reject);
    reject.reason = reject_reason_id(RejectReason::HostNotAdmitted);
    rig.deliver(reject);
    EXPECT_EQ(error_of([&] { rig.tick(start_ms); }), "join rejected: 3");
}

// Records already delivered are handled before the close is acted on. In the other order the user
// would read "connection closed or timed out" and lose the reason.
TEST(Reject, InTheSameBatchAsTheCloseIsStillARejection) {
    SessionRig rig;
    Message reject = make_message(MessageType::Reject);
    reject.reason = reject_reason_id(RejectReason::TlsRequired);
    rig.deliver(reject);
    rig.connection.close();
    EXPECT_EQ(error_of([&] { rig.tick(start_ms); }),
              "join rejected: the server requires TLS (use --tls-pin)");
}

// A key counts only at the start of the text or after a semicolon, and only its first occurrence
// is tried. In "xhost=a;host=b" the first "host" sits inside "xhost", so the result is empty
// although a proper "host=b" follows. A missing key, a key without "=" and an empty value all give
// an empty string, so callers cannot tell them apart.
TEST(RejectionText, DetailValueLooksOnlyAtTheFirstOccurrence) {
    EXPECT_EQ(detail_value("missing=voice", "missing"), "voice");
    EXPECT_EQ(detail_value("a=1;host=h;allowed=x,y", "host"), "h");
    EXPECT_EQ(detail_value("a=1;host=h;allowed=x,y", "allowed"), "x,y");
    EXPECT_EQ(detail_value("xhost=a;host=b", "host"), "");
    EXPECT_EQ(detail_value("host", "host"), "");
    EXPECT_EQ(detail_value("host=", "host"), "");
    EXPECT_EQ(detail_value("host=;x=1", "host"), "");
    EXPECT_EQ(detail_value("", "host"), "");
    EXPECT_EQ(rejection_text(""), "");
    EXPECT_EQ(rejection_text("host=h"),
              "this server does not admit the 'h' compatibility host (allowed: )");
}

// The limit is inclusive: 4999 ms after the start the session still lives, and at 5000 it ends.
// The poll count shows that both earlier ticks went through to the endpoint.
TEST(Silence, NoAnswerTimesOutAtFiveSeconds) {
    SessionRig rig;
    rig.tick(start_ms);
    rig.tick(start_ms + 4999);
    EXPECT_EQ(rig.endpoint.polls(), 2u);
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 5000); }), "connection closed or timed out");
}

// The whole join shares one limit of five seconds. Here the session becomes active at 4500 and
// still ends at 5000, because none of the joining records extended the deadline.
TEST(Silence, WelcomeAndBaselineDoNotMoveTheDeadline) {
    SessionRig rig;
    rig.join(make_welcome(marker_bit), start_ms + 4000);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_activation");
    rig.tick_with(make_session_record(MessageType::SessionActive), start_ms + 4500);
    EXPECT_EQ(session_state_name(rig.session.state()), "active");
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 5000); }), "connection closed or timed out");
}

TEST(Silence, CloseWithoutRejectFailsOnTheNextTick) {
    SessionRig rig;
    rig.tick(start_ms);
    rig.connection.close();
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 1); }), "connection closed or timed out");
}

// The Welcome is handled first, so the state has already advanced when the same tick fails on the
// close.
TEST(Silence, WelcomeArrivingWithTheCloseIsAcceptedThenFails) {
    SessionRig rig;
    rig.deliver(make_welcome(marker_bit));
    rig.connection.close();
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 1); }), "connection closed or timed out");
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_baseline");
}

TEST(Decoding, MalformedRecordEndsTickAndDropsTheRest) {
    struct Case {
        std::string record;
        const char* expected;
    };
    // The first row gives a count and a character because a plain "\0" literal would make an empty
    // string, which is a separate row with a different error.
    const Case cases[] = {
        {std::string(1, '\0'), "unknown message type"},
        {std::string(1, '\x19'), "unknown message type"},
        {std::string(), "invalid record size"},
        {std::string("\x02\x01", 2), "truncated record"},
        {encode_record(make_welcome(marker_bit)) + std::string("\x01\x02", 2),
         "truncated extension"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        SessionRig rig;
        rig.connection.deliver(test.record);
        // A valid Welcome waits behind the bad record. The state staying at awaiting_welcome
        // proves that the tick stopped at the first error and did not go on to it.
        rig.deliver(make_welcome(marker_bit));
        EXPECT_EQ(error_of([&] { rig.tick(start_ms); }, true), test.expected);
        EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_welcome");
    }
}

} // namespace
} // namespace ravo::test
