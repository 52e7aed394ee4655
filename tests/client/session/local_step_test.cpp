/*
 * Tests what a client session sends and renders on each step and which requests it accepts, by
 * reading back the records that a fake connection captured. Each case builds a SessionRig, brings
 * it to the needed state with join or activate, and then calls step, send_request or send_ping.
 * Times are fixed numbers passed in by hand, so the 50 ms pacing is checked exactly at its edges.
 * Where silence matters, the sent count is taken before the call and compared after it, so
 * whatever the join sent does not count.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/protocol/record.hpp"
#include "tests/client/session/session_rig.hpp"

namespace ravo::test {
namespace {

// Activation comes 10 ms after start_ms so that the two origins can be told apart: client_time_ms
// counts from start_ms, while the input asked of the adapter counts from activation.
constexpr std::uint64_t active_at = start_ms + 10;

// Keeps the send order, so callers can index the result by attempt. Own and vehicle states are
// both ClientState records, so callers still have to filter by entity.
std::vector<Message> sent_of_type(const SessionRig& rig, MessageType type) {
    std::vector<Message> out;
    for (const std::string& record : rig.connection.sent()) {
        Message message = decode_record(record);
        if (message.type == message_type_id(type)) {
            out.push_back(message);
        }
    }
    return out;
}

TEST(LocalStep, OwnStateEveryFiftyMilliseconds) {
    const std::uint64_t offer = capability_offer(false, true, false);
    SessionRig rig(offer);
    const Message welcome = make_welcome(offer | 1);
    rig.activate(welcome, active_at);

    const std::uint64_t t0 = start_ms + 100;
    struct Step {
        std::uint64_t at;
        bool sends;
    };
    // The offsets probe both sides of the interval: 49 ms after a send is too early, 50 ms is
    // enough. The 300 ms gap before t0 + 400 yields one record, not one for each missed interval,
    // and t0 + 420 is again only 20 ms after a send.
    const Step steps[] = {{t0, true},       {t0 + 30, false}, {t0 + 49, false}, {t0 + 50, true},
                          {t0 + 60, false}, {t0 + 99, false}, {t0 + 100, true}, {t0 + 400, true},
                          {t0 + 420, false}};
    std::uint64_t sequence = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at - t0);
        const std::size_t before = rig.sent_count();
        rig.session.step(step.at);
        // Stops the test on a mismatch, because last_sent() below would otherwise compare a record
        // from an earlier step.
        ASSERT_EQ(rig.sent_count(), before + (step.sends ? 1 : 0));
        if (!step.sends) {
            continue;
        }
        Message expected = make_session_record(MessageType::ClientState);
        expected.entity = own_entity;
        expected.control = own_control;
        expected.world_frame = frame_id;
        expected.frame_epoch = frame_epoch;
        // Advances only for steps that send, so skipped steps leave no gap: t0, t0 + 50, t0 + 100
        // and t0 + 400 carry 1, 2, 3 and 4.
        expected.sequence = ++sequence;
        // At t0 this is 100, while move_x below is 90, since activation came 10 ms after start_ms.
        expected.client_time_ms = step.at - start_ms;
        // The fake adapter echoes the asked time in move_x.
        expected.input = {static_cast<float>(step.at - active_at), 0.5f, 90.0f, 0.0f};
        EXPECT_EQ(rig.last_sent(), expected);
    }
}

// A jump is reported only if the Welcome granted the capability and the adapter asks for it;
// either one alone gives 0.
TEST(LocalStep, JumpOnlyWhenGranted) {
    struct Case {
        const char* name;
        bool granted;
        bool requested;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"not granted, requested", false, true, 0},
        {"granted, not requested", true, false, 0},
        {"granted, requested", true, true, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The adapter reports jumps, so the Hello offers them.
        SessionRig rig(0, marker_and_jumps);
        EXPECT_EQ(rig.session.hello().capabilities, marker_and_jumps);
        rig.adapter.jump = test.requested;
        // The Hello offers jumps in all the cases, so what differs here is the grant: without it
        // the Welcome carries the marker bit alone.
        rig.activate(make_welcome(test.granted ? marker_and_jumps : marker_bit), active_at);
        // The first step after activation sends at once, without waiting for a 50 ms interval, so
        // 5 ms is enough to get a state.
        rig.session.step(active_at + 5);
        const Message state = rig.last_sent();
        ASSERT_EQ(state.type, message_type_id(MessageType::ClientState));
        EXPECT_EQ(state.jump, test.expected);
    }
}

// join() stops short of activation. The step time is the one at which the first test sends its
// first state, so the silence comes from the session's state and not from pacing.
TEST(LocalStep, NothingBeforeActivation) {
    SessionRig rig;
    rig.join(make_welcome(marker_bit));
    const std::size_t before = rig.sent_count();
    rig.session.step(start_ms + 100);
    EXPECT_EQ(rig.sent_count(), before);
}

// The steps are 1 ms apart, far below the 50 ms send interval, and each still moves the marker:
// rendering is not tied to the sending pace.
TEST(LocalStep, RendersReplicasOnEveryStep) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.activate(welcome, active_at);
    rig.tick_with(make_entity(MessageType::EntityEnter, 4, 120, welcome), active_at + 1);
    // The marker exists after the tick that received the entity, before any step; the steps only
    // move it.
    ASSERT_EQ(rig.adapter.markers.size(), 1u);
    rig.session.step(active_at + 2);
    rig.session.step(active_at + 3);
    rig.session.step(active_at + 4);
    EXPECT_EQ(rig.adapter.marker_moves, 3u);
    EXPECT_TRUE(rig.session.render_clock().running());
}

TEST(LocalStep, DrivesAControlledVehicleEveryFiftyMilliseconds) {
    SessionRig rig(vehicle_offer);
    const Message welcome = make_welcome(vehicle_offer | 1);
    rig.activate(welcome, active_at);
    // What the fake adapter hands back when asked to drive; the session turns it into the
    // vehicle's ClientState.
    rig.adapter.drive_result = VehicleState{5.0f, 6.0f, 45.0f, 1.0f, 0, 0, 1.0f, 1.0f, 0, 0};
    rig.tick_with(make_vehicle_enter(20, 120, welcome, /*control=*/66), active_at + 1);

    // First step: the vehicle becomes controlled while rendering, after the
    // drive attempt, so only the own state goes out.
    const std::uint64_t t0 = active_at + 5;
    rig.session.step(t0);
    EXPECT_EQ(rig.adapter.drive_calls, 0u);
    EXPECT_TRUE(rig.session.vehicles_store()->entries().at(20).controlled);
    // Already controlled, but not driven yet: the attempt at t0 started the 50 ms interval
    // although it sent nothing, so the next one is due at t0 + 50.
    rig.session.step(t0 + 20);
    EXPECT_EQ(rig.adapter.drive_calls, 0u);
    rig.session.step(t0 + 50);
    EXPECT_EQ(rig.adapter.drive_calls, 1u);
    // Only 20 ms after the drive at t0 + 50, so this step adds no call; the second call belongs to
    // t0 + 100.
    rig.session.step(t0 + 70);
    rig.session.step(t0 + 100);
    EXPECT_EQ(rig.adapter.drive_calls, 2u);

    std::vector<Message> vehicle_states;
    for (const Message& state : sent_of_type(rig, MessageType::ClientState)) {
        if (state.entity == 20) {
            vehicle_states.push_back(state);
        }
    }
    ASSERT_EQ(vehicle_states.size(), 2u);
    // Attempts are numbered, including the one that sent nothing.
    EXPECT_EQ(vehicle_states[0].sequence, 2u);
    // Attempts at t0, t0 + 50 and t0 + 100 take 1, 2 and 3, and the first left no record, so the
    // two records carry 2 and 3.
    EXPECT_EQ(vehicle_states[1].sequence, 3u);
    // The control value from the vehicle's enter record, not the own_control used for the own
    // state.
    EXPECT_EQ(vehicle_states[0].control, 66u);
    // t0 is start_ms + 15, so the expected value is 65: vehicle states count from start_ms just as
    // own states do.
    EXPECT_EQ(vehicle_states[0].client_time_ms, t0 + 50 - start_ms);
    EXPECT_TRUE(vehicle_states[0].has_vehicle_transform);
    EXPECT_EQ(vehicle_states[0].world_frame, frame_id);
    // The own state keeps its own numbering.
    std::vector<std::uint64_t> own_sequences;
    for (const Message& state : sent_of_type(rig, MessageType::ClientState)) {
        if (state.entity == own_entity) {
            own_sequences.push_back(state.sequence);
        }
    }
    // Own states went out at t0, t0 + 50 and t0 + 100, the same steps as the vehicle attempts, but
    // counted separately.
    EXPECT_EQ(own_sequences, (std::vector<std::uint64_t>{1, 2, 3}));
}

// Each block lacks one of the two conditions: the first has gameplay granted but is only joined,
// the second is active but was granted markers only. Both are refused with the same text, for
// requests and pings alike.
TEST(Requests, NeedAnActiveSessionWithGameplay) {
    {
        SessionRig rig(login_offer);
        rig.join(make_welcome(login_offer));
        EXPECT_EQ(error_of([&] { rig.session.send_request(MessageType::Command, "a"); }),
                  "gameplay is not available on this connection");
        EXPECT_EQ(error_of([&] { rig.session.send_ping("ping"); }),
                  "gameplay is not available on this connection");
    }
    {
        SessionRig rig;
        rig.activate(make_welcome(marker_bit));
        EXPECT_EQ(error_of([&] { rig.session.send_request(MessageType::Login, "me"); }),
                  "gameplay is not available on this connection");
        EXPECT_EQ(error_of([&] { rig.session.send_ping("ping"); }),
                  "gameplay is not available on this connection");
    }
}

// A login returns 0 and uses no id, commands count up from 1, and pings count in a high range of
// their own. The command after two pings therefore still gets 2.
TEST(Requests, IdsOfLoginCommandsAndPings) {
    SessionRig rig(login_offer);
    rig.activate(make_welcome(login_offer));
    EXPECT_EQ(rig.session.send_request(MessageType::Login, "player one"), 0u);
    EXPECT_EQ(rig.session.send_request(MessageType::Command, "a"), 1u);
    EXPECT_EQ(rig.session.send_ping("ping"), 0x1000000000001u);
    EXPECT_EQ(rig.session.send_ping("ping 12"), 0x1000000000002u);
    EXPECT_EQ(rig.session.send_request(MessageType::Command, "b"), 2u);

    // The five sends sit at the end of the list: login at n - 5, command "a" at n - 4, the pings
    // at n - 3 and n - 2, command "b" at n - 1.
    const std::size_t n = rig.sent_count();
    Message login = make_session_record(MessageType::Login);
    login.text = "player one";
    EXPECT_EQ(rig.sent(n - 5), login);
    Message command = make_session_record(MessageType::Command);
    command.request = 1;
    command.text = "a";
    EXPECT_EQ(rig.sent(n - 4), command);
    // A ping travels as an ordinary Command record; only its request id, and its text, set it
    // apart.
    Message ping = make_session_record(MessageType::Command);
    ping.request = 0x1000000000002u;
    ping.text = "ping 12";
    EXPECT_EQ(rig.sent(n - 2), ping);
    EXPECT_EQ(rig.sent(n - 1).request, 2u);
}

// A login text that starts with "ravo:" in lower case counts as an account token, even with
// nothing after the prefix. It is sent only when the connection is both secure and verified; other
// texts go out in clear as well.
TEST(Requests, AccountTokenNeedsAVerifiedConnection) {
    struct Case {
        const char* name;
        MessageType type;
        const char* text;
        bool secure;
        bool verified;
        bool refused;
    };
    const Case cases[] = {
        {"token in clear", MessageType::Login, "ravo:abc", false, false, true},
        {"token, secure but unverified", MessageType::Login, "ravo:abc", true, false, true},
        {"bare prefix", MessageType::Login, "ravo:", false, false, true},
        {"token, verified", MessageType::Login, "ravo:abc", true, true, false},
        {"not a token", MessageType::Login, "ravo", false, false, false},
        {"upper case is not a token", MessageType::Login, "RAVO:abc", false, false, false},
        {"command text is never a token", MessageType::Command, "ravo:abc", false, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SessionRig rig(login_offer);
        rig.connection.set_secure(test.secure, test.verified);
        rig.activate(make_welcome(login_offer));
        const std::size_t before = rig.sent_count();
        if (test.refused) {
            EXPECT_EQ(error_of([&] { rig.session.send_request(test.type, test.text); }),
                      "account credential requires a verified TLS connection");
            // The refusal has to come before the record is queued, or the token would already have
            // left.
            EXPECT_EQ(rig.sent_count(), before);
        } else {
            rig.session.send_request(test.type, test.text);
            EXPECT_EQ(rig.last_sent().text, test.text);
        }
    }
}

// The limit is inclusive: 4096 bytes pass whole and 4097 are refused, not shortened. A login that
// is too long gets the same "command" wording.
TEST(Requests, TextsUpTo4096Bytes) {
    SessionRig rig(login_offer);
    rig.activate(make_welcome(login_offer));
    EXPECT_EQ(rig.session.send_request(MessageType::Command, std::string(4096, 'c')), 1u);
    EXPECT_EQ(rig.last_sent().text.size(), 4096u);
    EXPECT_EQ(error_of([&] {
                  rig.session.send_request(MessageType::Command, std::string(4097, 'c'));
              }),
              "command longer than 4096 bytes");
    EXPECT_EQ(error_of([&] {
                  rig.session.send_request(MessageType::Login, std::string(4097, 'l'));
              }),
              "command longer than 4096 bytes");
    // A refused command does not use up an id.
    EXPECT_EQ(rig.session.send_request(MessageType::Command, "next"), 2u);
}

} // namespace
} // namespace ravo::test
