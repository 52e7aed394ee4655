/*
 * Follows a session from an accepted Welcome into live play, checking the baseline, the rules for
 * live records, activation, the silence deadline and the split between the two stores. The order
 * is fixed: Welcome, entity enters, BaselineEnd, then SessionActive, and a record out of place
 * ends the session with an error from tick. The rig shortens the way there: join stops at
 * awaiting_activation, activate goes on to active, and tick_with delivers one record and ticks.
 * During the baseline entities are held back; afterwards they go straight to the replicas or the
 * vehicle store and also push the deadline out.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/protocol/record.hpp"
#include "tests/client/session/session_rig.hpp"

namespace ravo::test {
namespace {

// Uses 32 enters, the largest baseline accepted. They stay out of the replicas until BaselineEnd
// arrives, so a partly received world is not visible.
TEST(Baseline, HeldUntilItsEndThenAppliedAndAcknowledged) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.tick_with(welcome, start_ms + 1);
    for (std::uint64_t entity = 1; entity <= 32; ++entity) {
        rig.deliver(make_entity(MessageType::EntityEnter, entity, 90, welcome));
    }
    rig.tick(start_ms + 2);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_baseline");
    EXPECT_TRUE(rig.session.replicas()->entries().empty());

    Message end = make_session_record(MessageType::BaselineEnd);
    // Later than the enters' tick 90, which shows that the latest tick is taken from the end
    // record and that the acknowledgement repeats it.
    end.tick = 95;
    rig.tick_with(end, start_ms + 3);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_activation");
    EXPECT_EQ(rig.session.replicas()->entries().size(), 32u);
    EXPECT_EQ(rig.session.latest_tick(), 95u);
    EXPECT_EQ(rig.session.latest_tick_ms(), start_ms + 3);
    Message ack = make_session_record(MessageType::BaselineAck);
    ack.tick = 95;
    EXPECT_EQ(rig.last_sent(), ack);
    // Neither the baseline nor its end moves the deadline.
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 5000);
}

// A world without entities is valid: the end record alone completes the baseline, and its tick 7
// is acknowledged like any other.
TEST(Baseline, EmptyBaselineIsAccepted) {
    SessionRig rig;
    rig.tick_with(make_welcome(marker_bit), start_ms + 1);
    Message end = make_session_record(MessageType::BaselineEnd);
    end.tick = 7;
    rig.tick_with(end, start_ms + 2);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_activation");
    EXPECT_EQ(rig.last_sent().type, message_type_id(MessageType::BaselineAck));
    EXPECT_EQ(rig.last_sent().tick, 7u);
    EXPECT_EQ(rig.last_sent().session, session_id);
}

// No end record is sent, so the limit of 32 is enforced while the enters are being collected and
// not when they are applied.
TEST(Baseline, ThirtyThirdEnterIsInvalid) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.tick_with(welcome, start_ms + 1);
    for (std::uint64_t entity = 1; entity <= 33; ++entity) {
        rig.deliver(make_entity(MessageType::EntityEnter, entity, 90, welcome));
    }
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 2); }), "invalid baseline");
}

// Updates, retirements, notices and SessionActive are legal later on, so it is the phase that
// refuses them here. Login is offered and granted so that the Notice cannot fail merely for lack
// of gameplay.
TEST(Baseline, OnlyEntersAndItsEndAreAccepted) {
    const Message welcome = make_welcome(login_offer);
    const std::vector<Message> records = {
        make_entity(MessageType::EntityUpdate, 4, 90, welcome),
        make_session_record(MessageType::Notice),
        make_session_record(MessageType::SessionActive),
        make_session_record(MessageType::BaselineAck),
        make_entity(MessageType::EntityRetireA, 4, 0, welcome),
    };
    for (const Message& record : records) {
        SCOPED_TRACE(static_cast<int>(record.type));
        // A new rig for each record, because the error ends the session.
        SessionRig rig(login_offer);
        rig.tick_with(welcome, start_ms + 1);
        rig.deliver(record);
        EXPECT_EQ(error_of([&] { rig.tick(start_ms + 2); }), "invalid baseline");
    }
}

// One record that must end the session, with the phase it arrives in and the error it causes. The
// record is built from the Welcome so that a row can start from matching session and frame values
// and then break one of them.
struct RuleCase {
    const char* name;
    // 1 stops after the Welcome, awaiting the baseline; 3 runs the full join, so the record
    // arrives while active.
    std::uint64_t state;  // 1 or 3
    bool frame;           // shared world frame negotiated
    std::function<Message(const Message& welcome)> record;
    const char* expected;
    // Handed to error_of as its second argument. It is true exactly for the rows whose text begins
    // with "unnegotiated".
    bool protocol;
};

// Rows with state 1 show that session, frame and feature checks already apply while the baseline
// is being collected, not just once it is applied. The table is built on the first call and shared
// afterwards.
const std::vector<RuleCase>& rule_cases() {
    static const std::vector<RuleCase> cases = {
        {"other session", 3, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             // A session mismatch is what the text "wrong epoch" reports. The frame epoch has an
             // error of its own, tested further down.
             m.session = w.session + 1;
             return m;
         },
         "wrong epoch", false},
        {"other session awaiting the baseline", 1, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityEnter, 4, 120, w);
             m.session = w.session + 1;
             return m;
         },
         "wrong epoch", false},
        {"status reply", 3, false,
         [](const Message&) { return make_message(MessageType::StatusReply); }, "wrong epoch",
         false},
        {"frame granted, update without frame", 3, true,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             // Leaving the frame out is as wrong as naming another one: once granted, it must be
             // present and equal on entity records.
             m.world_frame = 0;
             m.frame_epoch = 0;
             return m;
         },
         "snapshot belongs to another world frame", false},
        {"frame granted, other epoch", 3, true,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             // The frame id still matches, so this row fails on the epoch alone.
             m.frame_epoch += 1;
             return m;
         },
         "snapshot belongs to another world frame", false},
        {"no frame, update with frame", 3, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             // The reverse case: without a negotiated frame, both values must be zero.
             m.world_frame = 5;
             m.frame_epoch = 6;
             return m;
         },
         "snapshot belongs to another world frame", false},
        {"no frame, enter with frame awaiting the baseline", 1, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityEnter, 4, 120, w);
             m.world_frame = 5;
             m.frame_epoch = 6;
             return m;
         },
         "snapshot belongs to another world frame", false},
        {"player tag awaiting the baseline", 1, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityEnter, 4, 120, w);
             // Refused on arrival, before BaselineEnd, although enters are otherwise only
             // collected at this point.
             m.player_tag = "ann";
             return m;
         },
         "unnegotiated player tag", true},
        {"tag player", 3, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             // The player number alone is enough to count as a player tag; no tag text is set
             // here.
             m.player = 8;
             return m;
         },
         "unnegotiated player tag", true},
        {"jump", 3, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             m.jump = 120;
             return m;
         },
         "unnegotiated jump", true},
        {"vehicle transform", 3, false,
         [](const Message& w) {
             Message m = make_entity(MessageType::EntityUpdate, 4, 120, w);
             m.has_vehicle_transform = true;
             return m;
         },
         "unnegotiated vehicle", true},
        {"vehicle enter awaiting the baseline", 1, false,
         [](const Message& w) { return make_vehicle_enter(4, 120, w, 6); }, "unnegotiated vehicle",
         true},
        {"second session active", 3, false,
         [](const Message&) { return make_session_record(MessageType::SessionActive); },
         "unexpected server record", false},
        {"notice without gameplay", 3, false,
         [](const Message&) { return make_session_record(MessageType::Notice); },
         "unexpected server record", false},
        {"result without gameplay", 3, false,
         [](const Message&) { return make_session_record(MessageType::Result); },
         "unexpected server record", false},
        {"welcome again", 3, false, [](const Message& w) { return w; },
         "unexpected server record", false},
        {"baseline end again", 3, false,
         [](const Message&) { return make_session_record(MessageType::BaselineEnd); },
         "unexpected server record", false},
        {"client state", 3, false,
         [](const Message&) { return make_session_record(MessageType::ClientState); },
         "unexpected server record", false},
        {"leave", 3, false, [](const Message&) { return make_session_record(MessageType::Leave); },
         "unexpected server record", false},
        {"content chunk", 3, false,
         [](const Message&) { return make_session_record(MessageType::ContentChunk); },
         "unnegotiated content", true},
        {"voice state", 3, false,
         [](const Message&) { return make_session_record(MessageType::VoiceState); },
         "unnegotiated voice", true},
        {"voice relay", 3, false,
         [](const Message&) {
             Message m = make_session_record(MessageType::VoiceRelay);
             m.voice_flags = 1;
             return m;
         },
         "unnegotiated voice", true},
    };
    return cases;
}

TEST(LiveChecks, RecordsThatEndTheSession) {
    for (const RuleCase& test : rule_cases()) {
        SCOPED_TRACE(test.name);
        // Without the frame the driver offers nothing, so the grant below is just the adapter's
        // 0x1, and gameplay, tags, jumps, vehicles, content and voice are all unnegotiated. With
        // the frame the grant is 0x4 | 0x1 = 0x5.
        const std::uint64_t offer = test.frame ? capability_offer(false, true, false) : 0;
        SessionRig rig(offer);
        const Message welcome = make_welcome(offer | 1);
        if (test.state == 1) {
            rig.tick_with(welcome, start_ms + 1);
        } else {
            rig.activate(welcome);
        }
        rig.deliver(test.record(welcome));
        EXPECT_EQ(error_of([&] { rig.tick(start_ms + 20); }, test.protocol), test.expected);
    }
}

// Gameplay is granted here, unlike in the table row for a notice, so the refusal comes from the
// phase alone: the session is still awaiting activation.
TEST(LiveChecks, NoticeBeforeActivationIsUnexpectedEvenWithGameplay) {
    SessionRig rig(login_offer);
    rig.join(make_welcome(login_offer));
    rig.deliver(make_session_record(MessageType::Notice));
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 20); }), "unexpected server record");
}

// The counterpart of the frame rows above: an enter that repeats the Welcome's frame and epoch is
// accepted and reaches the replicas.
TEST(LiveChecks, FrameRecordsOfTheWelcomeFramePass) {
    const std::uint64_t offer = capability_offer(false, true, false);
    SessionRig rig(offer);
    const Message welcome = make_welcome(offer | 1);
    rig.activate(welcome);
    rig.tick_with(make_entity(MessageType::EntityEnter, 4, 120, welcome), start_ms + 20);
    EXPECT_EQ(rig.session.replicas()->entries().count(4), 1u);
}

// The active event fires once, when SessionActive is handled, and repeats the identity and frame
// values of the Welcome. It reports awaiting_world as true in the row that offers login and the
// shared world, and false in the plain one.
TEST(Activation, ActiveEventCarriesTheWelcomeValues) {
    struct Case {
        const char* name;
        std::uint64_t offer;
        bool awaiting_world;
    };
    const Case cases[] = {
        {"plain", 0, false},
        {"frame and readiness", capability_offer(true, true, false), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SessionRig rig(test.offer);
        const Message welcome = make_welcome(test.offer | 1);
        std::vector<ActiveEvent> events;
        // Set before the join so that an event fired too early would be counted as well.
        rig.session.on_active = [&](const ActiveEvent& event) { events.push_back(event); };
        rig.join(welcome, start_ms + 100);
        EXPECT_FALSE(rig.session.active());
        rig.tick_with(make_session_record(MessageType::SessionActive), start_ms + 250);
        EXPECT_TRUE(rig.session.active());
        EXPECT_EQ(session_state_name(rig.session.state()), "active");
        EXPECT_EQ(rig.session.active_since_ms(), start_ms + 250);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].session, session_id);
        EXPECT_EQ(events[0].entity, own_entity);
        EXPECT_EQ(events[0].player, own_player);
        EXPECT_EQ(events[0].frame, welcome.world_frame);
        EXPECT_EQ(events[0].epoch, welcome.frame_epoch);
        EXPECT_EQ(events[0].awaiting_world, test.awaiting_world);
        // Measured from start_ms to activation, so 250 and not the 150 that passed since the join
        // at 100.
        EXPECT_EQ(events[0].join_ms, 250u);
        EXPECT_EQ(rig.session.deadline_ms(), start_ms + 5000);
    }
}

// Both records are handed over in the order they arrived, within one tick. Handling them at 3000
// moves the deadline to 3000 + 5000 = 8000, and the last two ticks confirm that this limit is
// inclusive too.
TEST(Gameplay, ResultsAndNoticesGoToTheHandlerAndRefresh) {
    SessionRig rig(login_offer);
    rig.activate(make_welcome(login_offer));
    std::vector<Message> handed;
    rig.session.on_message = [&](const Message& message, std::uint64_t) { handed.push_back(message); };
    Message result = make_session_record(MessageType::Result);
    result.request = 4;
    result.text = "ok";
    Message notice = make_session_record(MessageType::Notice);
    notice.text = "hi";
    rig.deliver(result);
    rig.deliver(notice);
    rig.tick(start_ms + 3000);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0], result);
    EXPECT_EQ(handed[1], notice);
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 8000);
    rig.tick(start_ms + 7999);
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 8000); }), "connection closed or timed out");
}

// Refreshing does not depend on the handler: with none set, the result at 4000 still moves the
// deadline to 9000.
TEST(Gameplay, ResultWithoutHandlerStillRefreshes) {
    SessionRig rig(login_offer);
    rig.activate(make_welcome(login_offer));
    rig.tick_with(make_session_record(MessageType::Result), start_ms + 4000);
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 9000);
}

// Once joined, the deadline is five seconds after the last entity record: an enter at 4000 gives
// 9000, and a retirement at 6000 gives 11000. An enter also supplies a tick, which sets the latest
// tick with its arrival time and synchronises the render clock.
TEST(Deadline, EntityRecordsRefreshIt) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.activate(welcome);
    rig.tick_with(make_entity(MessageType::EntityEnter, 4, 120, welcome), start_ms + 4000);
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 9000);
    EXPECT_EQ(rig.session.latest_tick(), 120u);
    EXPECT_EQ(rig.session.latest_tick_ms(), start_ms + 4000);
    EXPECT_TRUE(rig.session.render_clock().synced());

    // A retirement carries no tick: it moves the deadline only.
    rig.tick_with(make_entity(MessageType::EntityRetireA, 4, 0, welcome), start_ms + 6000);
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 11000);
    EXPECT_EQ(rig.session.latest_tick(), 120u);
    EXPECT_EQ(rig.session.latest_tick_ms(), start_ms + 4000);
    EXPECT_TRUE(rig.session.replicas()->entries().empty());

    rig.tick(start_ms + 10999);
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 11000); }), "connection closed or timed out");
}

// The latest tick and its arrival time move as a pair. Tick 110 arriving after 120 leaves both
// alone, so the time stays at 100, but the record still proves the server is alive and moves the
// deadline to 200 + 5000 = 5200.
TEST(Deadline, OlderTickDoesNotLowerTheLatestTick) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.activate(welcome);
    rig.tick_with(make_entity(MessageType::EntityEnter, 4, 120, welcome), start_ms + 100);
    rig.tick_with(make_entity(MessageType::EntityEnter, 5, 110, welcome), start_ms + 200);
    EXPECT_EQ(rig.session.latest_tick(), 120u);
    EXPECT_EQ(rig.session.latest_tick_ms(), start_ms + 100);
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 5200);
}

// Unlike enters within the baseline, one that follows it refreshes the deadline, even though
// SessionActive has not come yet. It does not activate the session by itself.
TEST(Deadline, EntityRecordsAwaitingActivationRefreshToo) {
    SessionRig rig;
    const Message welcome = make_welcome(marker_bit);
    rig.join(welcome);
    rig.tick_with(make_entity(MessageType::EntityEnter, 4, 120, welcome), start_ms + 4000);
    EXPECT_EQ(session_state_name(rig.session.state()), "awaiting_activation");
    EXPECT_EQ(rig.session.deadline_ms(), start_ms + 9000);
}

// The vehicle store takes vehicle enters and whatever concerns an entity it already holds; other
// entity records go to the replicas. Routing by known entity matters because an update or
// retirement of a vehicle may carry no transform to recognise it by.
TEST(Routing, VehiclesToTheVehicleStoreEverythingElseToReplicas) {
    SessionRig rig(vehicle_offer);
    const Message welcome = make_welcome(vehicle_offer | 1);
    rig.tick_with(welcome, start_ms + 1);
    // Baseline: a vehicle and the own avatar, routed when the baseline ends.
    rig.deliver(make_vehicle_enter(20, 90, welcome));
    Message own = make_entity(MessageType::EntityEnter, own_entity, 90, welcome);
    // Accepted under this grant. The same field ends the session in the rule table, where tags are
    // not negotiated.
    own.player_tag = "me";
    rig.deliver(own);
    Message end = make_session_record(MessageType::BaselineEnd);
    end.tick = 90;
    rig.deliver(end);
    rig.deliver(make_session_record(MessageType::SessionActive));
    // One tick handles all four records in order, passing from the baseline through activation.
    // SessionActive would be refused if it were handled before the end record.
    rig.tick(start_ms + 2);

    // Both stores come into being when the Welcome is accepted, so these references can be taken
    // only after that tick.
    const VehicleStore& vehicles = *rig.session.vehicles_store();
    const Replicas& replicas = *rig.session.replicas();
    EXPECT_TRUE(vehicles.contains(20));
    EXPECT_FALSE(vehicles.contains(own_entity));
    EXPECT_EQ(replicas.entries().count(own_entity), 1u);
    EXPECT_EQ(replicas.entries().count(20), 0u);

    // Live: a player enter goes to the replicas.
    rig.tick_with(make_entity(MessageType::EntityEnter, 30, 100, welcome), start_ms + 3);
    EXPECT_EQ(replicas.entries().count(30), 1u);
    EXPECT_FALSE(vehicles.contains(30));

    // An update without a transform for a known vehicle goes to the store:
    // it ignores it, and the replicas never learn about entity 20.
    rig.tick_with(make_entity(MessageType::EntityUpdate, 20, 101, welcome), start_ms + 4);
    EXPECT_EQ(replicas.entries().count(20), 0u);
    // The single sample dates from the enter in the baseline; the update without a transform added
    // none.
    EXPECT_EQ(vehicles.entries().at(20).samples.size(), 1u);

    // A live update with a transform reaches the store.
    Message moved = make_entity(MessageType::EntityUpdate, 20, 102, welcome);
    moved.has_vehicle_transform = true;
    rig.tick_with(moved, start_ms + 5);
    EXPECT_EQ(vehicles.entries().at(20).samples.size(), 2u);

    // A retirement of the vehicle (no transform) reaches the store by entity.
    rig.tick_with(make_entity(MessageType::EntityRetireB, 20, 0, welcome), start_ms + 6);
    EXPECT_FALSE(vehicles.contains(20));

    // A retirement of a player goes to the replicas.
    rig.tick_with(make_entity(MessageType::EntityRetireA, 30, 0, welcome), start_ms + 7);
    EXPECT_EQ(replicas.entries().count(30), 0u);
}

// Vehicles are granted, so the record passes the session's own checks and is refused by the store
// instead. That error still comes out of tick and ends it like the others.
TEST(Routing, VehicleEnterWithoutIdentityFailsInTheStore) {
    SessionRig rig(vehicle_offer);
    const Message welcome = make_welcome(vehicle_offer | 1);
    rig.activate(welcome);
    Message enter = make_vehicle_enter(20, 120, welcome);
    // Both identity fields are zeroed, which is how a record without an identity looks.
    enter.vehicle_spawn_generation = 0;
    enter.vehicle_model_key = 0;
    rig.deliver(enter);
    EXPECT_EQ(error_of([&] { rig.tick(start_ms + 20); }, true), "vehicle enter without identity");
}

} // namespace
} // namespace ravo::test
