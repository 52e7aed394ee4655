/*
 * Checks how VehicleStore keeps vehicles from server messages and mirrors them into the adapter.
 * apply() takes enter, update and retire messages and maintains the sample history; render() binds
 * vehicles to the current world, places them at the render tick and hands over control. Releasing,
 * removing and resetting a drive happen already inside apply(), so several tests check the
 * recorded calls before the next render. The call log is emptied when taken, so an expected list
 * covers what happened since the last take. The store runs at 10 ticks per second, which makes one
 * tick 100 ms in the worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/world/interpolation.hpp"
#include "client/world/vehicle_store.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/client/world/world_test_support.hpp"

namespace ravo {
namespace {

using namespace world_test;
using Calls = std::vector<std::string>;

// Velocity is in units per second and heading in degrees; fields not given keep their defaults.
VehicleState at(float x, float vx = 0.0f, float heading = 0.0f) {
    VehicleState s;
    s.x = x;
    s.vx = vx;
    s.heading = heading;
    return s;
}

// The store is declared after the adapter and so is destroyed before it, which its final release
// calls rely on.
class VehicleStoreTest : public testing::Test {
protected:
    VehicleStoreTest() {
        adapter.start();
        store = std::make_unique<VehicleStore>(adapter, test_session, 10);
    }

    const Vehicle& vehicle(std::uint64_t entity) const { return store->entries().at(entity); }

    FakeClock clock;
    RecordingAdapter adapter;
    std::unique_ptr<VehicleStore> store;
};

TEST_F(VehicleStoreTest, EnterNeedsIdentity) {
    store->apply(vehicle_enter(5, 1, 10, at(1)));
    struct Case {
        const char* name;
        Message message;
    };
    // Generation 2 and a nonzero spawn generation would make this a valid replacement of vehicle
    // 5, so the absent transform alone must cause the refusal.
    Message no_transform = enter(5, 2, 11, pose(1));
    no_transform.vehicle_spawn_generation = 3;
    const Case cases[] = {
        {"no transform", enter(6, 1, 11, pose(1))},
        {"no transform for a known vehicle", no_transform},
        {"zero spawn generation", vehicle_enter(6, 1, 11, at(1), 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<ProtocolError>([&] { store->apply(c.message); }, "vehicle enter without identity");
    }
    // A refused enter changes nothing: no entry is added, and vehicle 5 keeps generation 1.
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(vehicle(5).generation, 1u);
}

TEST_F(VehicleStoreTest, EnterKeepsIdentityAndState) {
    store->apply(vehicle_enter(5, 2, 10, at(1, 3), 0, 0xAB, 7));
    ASSERT_TRUE(store->contains(5));
    EXPECT_FALSE(store->contains(6));
    const Vehicle& v = vehicle(5);
    EXPECT_EQ(v.generation, 2u);
    EXPECT_EQ(v.model_key, 0xABu);
    EXPECT_EQ(v.spawn, 7u);
    EXPECT_EQ(v.samples.size(), 1u);
    // The message carries x in its pose and vx in its transform, so equality shows that the store
    // joins the two again.
    EXPECT_EQ(v.samples.back().state, at(1, 3));
    EXPECT_EQ(v.current, at(1, 3));
    // The enter sets the current state right away, but a handle is given out by render alone.
    EXPECT_EQ(v.handle, MarkerHandle{});
}

// The cases run in order on one store, so each expected count builds on the cases before it.
TEST_F(VehicleStoreTest, UpdateRules) {
    store->apply(vehicle_enter(5, 1, 10, at(0)));
    struct Case {
        const char* name;
        Message message;
        std::size_t samples;
        float newest_x;
    };
    // Tick 20 is newer than the whole history, so the session alone can be the reason to ignore
    // this one.
    Message foreign = vehicle_update(5, 1, 20, at(9));
    foreign.session = 1;
    const Case cases[] = {
        {"newer tick appends", vehicle_update(5, 1, 11, at(1)), 2, 1},
        {"same tick overwrites", vehicle_update(5, 1, 11, at(2)), 2, 2},
        {"older tick is dropped", vehicle_update(5, 1, 10, at(3)), 2, 2},
        {"other generation is ignored", vehicle_update(5, 2, 12, at(4)), 2, 2},
        {"foreign session is ignored", foreign, 2, 2},
        {"no transform is ignored", update(5, 1, 12, pose(5)), 2, 2},
        {"unknown entity is ignored", vehicle_update(6, 1, 12, at(6)), 2, 2},
        {"relocation restarts the history", vehicle_update(5, 1, 12, at(7), 0, 1), 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->apply(c.message);
        EXPECT_EQ(vehicle(5).samples.size(), c.samples);
        EXPECT_EQ(vehicle(5).samples.back().state.x, c.newest_x);
    }
    // Ticks 13 to 99 add 87 samples to the one left at tick 12, 88 in all. The newest 64 stay, so
    // the oldest kept is 99 - 63 = 36.
    for (std::uint64_t tick = 13; tick < 100; ++tick) store->apply(vehicle_update(5, 1, tick, at(float(tick))));
    EXPECT_EQ(vehicle(5).samples.size(), 64u);
    EXPECT_EQ(vehicle(5).samples.front().tick, 36u);
}

// The 513th enter is dropped without an error. Replacing a known entity does not raise the count,
// so it still works at the limit.
TEST_F(VehicleStoreTest, At512VehiclesFurtherEntersAreDropped) {
    for (std::uint64_t e = 1; e <= 513; ++e) store->apply(vehicle_enter(e, 1, 10, at(0)));
    EXPECT_EQ(store->entries().size(), 512u);
    EXPECT_FALSE(store->contains(513));
    store->apply(vehicle_enter(1, 2, 10, at(0)));  // replacing still works
    EXPECT_EQ(vehicle(1).generation, 2u);
}

TEST_F(VehicleStoreTest, BindsMovesAndRemoves) {
    store->apply(vehicle_enter(5, 1, 10, at(1), 0, 0xAB, 2));
    store->apply(vehicle_update(5, 1, 11, at(2)));
    store->render(10, 1000);
    // Moves are not recorded by the adapter, so the list shows the spawn alone and positions are
    // read from the inner adapter.
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_vehicle 5 1:1"}));
    EXPECT_EQ(vehicle(5).bound_world, 1u);
    EXPECT_EQ(adapter.inner.vehicle_models().at(5), 0xABu);
    EXPECT_EQ(adapter.inner.vehicles().at(vehicle(5).handle).x, 1.0f);  // moved to the render tick
    // 50 ms are half a tick, so the render tick reaches 10.5 and x lies halfway between 1 and 2.
    store->render(10.5, 1050);
    EXPECT_EQ(adapter.inner.vehicles().at(vehicle(5).handle), vehicle(5).current);
    EXPECT_FLOAT_EQ(vehicle(5).current.x, 1.5f);

    store->apply(vehicle_enter(5, 2, 12, at(3)));  // a newer generation replaces it
    // The old marker goes during apply(), before the new generation is bound by the next render.
    EXPECT_EQ(adapter.take_calls(), (Calls{"remove_vehicle 1:1"}));
    store->render(12, 1100);
    store->apply(retire(5, 1));  // not its generation
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_vehicle 5 1:2"}));
    // The second retire type removes the vehicle just as well, provided the generation matches.
    store->apply(retire(5, 2, true));
    EXPECT_EQ(adapter.take_calls(), (Calls{"remove_vehicle 1:2"}));
    EXPECT_TRUE(store->entries().empty());
    EXPECT_TRUE(adapter.inner.vehicles().empty());
}

// Past the newest sample, position follows the velocity and heading the yaw rate: 0.2 s give 10 *
// 0.2 = 2 units and 20 * 0.2 = 4 degrees.
TEST_F(VehicleStoreTest, ExtrapolatesAtMostHalfASecond) {
    store->apply(vehicle_enter(5, 1, 10, at(0, 10, 0)));
    VehicleState turning = at(0, 10);
    turning.yaw_rate = 20;
    store->apply(vehicle_enter(6, 1, 10, turning));
    store->render(12, 1000);  // 2 ticks at 10 per second: 0.2 s
    EXPECT_FLOAT_EQ(vehicle(5).current.x, 2.0f);
    EXPECT_FLOAT_EQ(vehicle(6).current.heading, 4.0f);
    EXPECT_TRUE(vehicle(5).extrapolating);
    // The five seconds between the renders let the render tick reach 30. Two seconds of
    // extrapolation would give x 20, but the limit of 0.5 s gives 5.
    store->render(30, 1000 + 5000);  // 20 ticks past: only 0.5 s
    EXPECT_FLOAT_EQ(vehicle(5).current.x, 5.0f);
    EXPECT_FLOAT_EQ(vehicle(6).current.heading, 10.0f);
}

TEST_F(VehicleStoreTest, RenderTickFollowsAtMostAQuarterFaster) {
    store->apply(vehicle_enter(5, 1, 10, at(0)));
    struct Step {
        double tick;
        std::uint64_t now;
        double expected;
    };
    // One 100 ms frame may advance 1.25 ticks. The held frame at 1100 uses up its time, so 1200
    // gives 101.25 and not 102.5. For the jump, the gap to the last render tick counts: 122.5 -
    // 102.55 = 19.95 still steps, 123.8 - 103.8 = 20 jumps.
    const Step steps[] = {
        {100, 1000, 100},     // first render takes the tick
        {90, 1100, 100},      // never decreases
        {110, 1200, 101.25},  // 100 ms at 10 per second, 1.25 times faster
        {102.6, 1300, 102.5}, // still limited
        {102.55, 1400, 102.55}, // caught up
        {122.5, 1500, 103.8}, // just under two seconds of ticks ahead
        {123.8, 1600, 123.8}, // two seconds of ticks ahead: jump
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        store->render(s.tick, s.now);
        EXPECT_DOUBLE_EQ(store->vehicle_render_tick(), s.expected);
        EXPECT_EQ(store->render_ms(), s.now);
    }
}

TEST_F(VehicleStoreTest, LateSampleIsBlendedInWithoutAJump) {
    // At rest at x 0, heading 0; rendered past its only sample.
    store->apply(vehicle_enter(5, 1, 10, at(0)));
    store->render(12, 1000);
    ASSERT_TRUE(vehicle(5).extrapolating);
    // The server says it was at x 10, heading 90 at tick 11.
    store->apply(vehicle_update(5, 1, 11, at(10, 0, 90)));
    // apply() just marks the correction; the next render compares the shown state with the new
    // history and clears the mark.
    EXPECT_TRUE(vehicle(5).correction_pending);
    // Tick and time equal those of the last render, so no time passes in which the error could
    // shrink.
    store->render(12, 1000);
    EXPECT_FALSE(vehicle(5).correction_pending);
    EXPECT_FLOAT_EQ(vehicle(5).current.x, 0.0f) << "no visible jump";
    EXPECT_FLOAT_EQ(vehicle(5).current.heading, 0.0f);

    // Frames of 0.05 s: 2^(-0.05 / 0.16) = 0.8052 of the error would remain,
    // but the position moves at most 8 units per second (0.4 per frame)
    // and the heading at most 6 degrees per frame.
    const double g = std::exp2(-0.05 / 0.16);
    double error_x = -10.0;
    double error_heading = -90.0;
    std::uint64_t now = 1000;
    for (int frame = 1; frame <= 60; ++frame) {
        SCOPED_TRACE(frame);
        now += 50;
        // The tick stays at 12 and the newest sample is at rest, so the target remains x 10,
        // heading 90 and just the error changes.
        store->render(12, now);
        const double x = vehicle(5).current.x - 10.0;
        const double heading = wrap(vehicle(5).current.heading - 90.0f);
        // The distance to the target may not grow, nor shrink in one frame by more than the
        // half-life allows.
        EXPECT_LE(std::fabs(x), std::fabs(error_x) + 1e-6);
        EXPECT_GE(std::fabs(error_x) - std::fabs(x), -1e-6);
        EXPECT_LE(std::fabs(error_x) - std::fabs(x), std::fabs(error_x) * (1 - g) + 1e-5);
        // The two limits meet at 0.4 / (1 - 0.8052), about 2.05 units. Above that the speed cap
        // decides, below it the half-life; the 0.01 margin skips errors too close to tell.
        if (std::fabs(error_x) > 0.4 / (1 - g) + 0.01) {
            EXPECT_NEAR(std::fabs(error_x) - std::fabs(x), 0.4, 1e-4) << "capped at 8 units per second";
        } else if (std::fabs(error_x) < 0.4 / (1 - g) - 0.01) {
            EXPECT_NEAR(std::fabs(x), std::fabs(error_x) * g, 1e-4) << "half-life 0.16 s";
        }
        const double turned = std::fabs(error_heading) - std::fabs(heading);
        EXPECT_LE(turned, 6.0 + 1e-4);
        EXPECT_GE(turned, -1e-4);
        error_x = x;
        error_heading = heading;
    }
    // About 20 capped frames bring the error from 10 to 2, and the remaining 40 shrink it to well
    // under 0.01.
    EXPECT_LT(std::fabs(error_x), 0.01);
}

TEST_F(VehicleStoreTest, FastVehiclesCorrectAtHalfTheirSpeed) {
    store->apply(vehicle_enter(5, 1, 10, at(0, 40)));
    store->render(12, 1000);  // 0.2 s ahead: x 8
    // From tick 11 to 12 the new sample moves on by 40 * 0.1 = 4, so the target is 64 and the
    // error 56.
    store->apply(vehicle_update(5, 1, 11, at(60, 40)));
    store->render(12, 1000);
    EXPECT_FLOAT_EQ(vehicle(5).current.x, 8.0f);  // the new history says 64
    // Half of 40 units per second for 0.05 s: one unit per frame.
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        store->render(12, 1000 + 50 * frame);
        // Half the speed, 20 units per second, replaces the lower cap of 8. With the tick held at
        // 12, all visible movement is correction.
        EXPECT_NEAR(vehicle(5).current.x, 8.0 + frame, 1e-4);
    }
}

TEST_F(VehicleStoreTest, ControlChanges) {
    store->apply(vehicle_enter(5, 1, 10, at(0)));
    store->apply(vehicle_update(5, 1, 11, at(1)));
    store->render(10, 1000);
    adapter.take_calls();

    // Gaining control keeps the history; the next render hands it over.
    store->apply(vehicle_update(5, 1, 12, at(2), 44));
    EXPECT_EQ(vehicle(5).samples.size(), 3u);
    EXPECT_EQ(vehicle(5).control, 44u);
    EXPECT_FALSE(vehicle(5).controlled);
    store->render(10.5, 1050);
    EXPECT_TRUE(vehicle(5).controlled);
    // At handover the vehicle takes the newest sample, x 2, and not the interpolated 0.5 of tick
    // 10.5.
    EXPECT_EQ(vehicle(5).current, at(2));
    // Control is set before the drive is reset, and the reset gives the drive its starting state.
    EXPECT_EQ(adapter.take_calls(), (Calls{"set_vehicle_control 5 1:1 1", "reset_vehicle_drive 5 1:1"}));
    EXPECT_EQ(adapter.inner.drives().at(5).state, at(2));

    // While controlled, render leaves it alone.
    store->render(11.5, 1150);
    EXPECT_EQ(vehicle(5).current, at(2));

    // A server relocation of the driven vehicle resets the drive.
    store->apply(vehicle_update(5, 1, 13, at(50), 44, 1));
    EXPECT_EQ(adapter.take_calls(), (Calls{"reset_vehicle_drive 5 1:1"}));
    EXPECT_EQ(vehicle(5).relocation_start_tick, 13u);
    EXPECT_EQ(vehicle(5).samples.size(), 1u);
    store->apply(vehicle_update(5, 1, 14, at(51), 44));
    // An update without the relocation flag ends the run and sets its start back to 0.
    EXPECT_EQ(vehicle(5).relocation_start_tick, 0u);
    EXPECT_EQ(vehicle(5).samples.size(), 2u);

    // Losing control clears the history and releases the adapter.
    store->apply(vehicle_update(5, 1, 15, at(52), 0));
    EXPECT_EQ(adapter.take_calls(), (Calls{"set_vehicle_control 5 1:1 0"}));
    EXPECT_FALSE(vehicle(5).controlled);
    // The one sample is the update that took control away, added after the clearing.
    EXPECT_EQ(vehicle(5).samples.size(), 1u);
    EXPECT_EQ(adapter.inner.drives().count(5), 0u);
    store->render(16, 1200);
    // The marker outlives the loss of control, so render has nothing to spawn.
    EXPECT_EQ(adapter.take_calls(), Calls{});

    // A changed token first releases control, then takes the new one.
    store->apply(vehicle_update(5, 1, 16, at(53), 45));
    store->render(16, 1250);
    store->apply(vehicle_update(5, 1, 17, at(54), 46));
    EXPECT_FALSE(vehicle(5).controlled);
    EXPECT_EQ(vehicle(5).samples.size(), 1u) << "the old token was ours";
    store->render(17, 1300);
    // Nothing was taken since token 45 arrived, so the list shows both handovers with the release
    // between them, on the same handle.
    EXPECT_EQ(adapter.take_calls(),
              (Calls{"set_vehicle_control 5 1:1 1", "reset_vehicle_drive 5 1:1", "set_vehicle_control 5 1:1 0",
                     "set_vehicle_control 5 1:1 1", "reset_vehicle_drive 5 1:1"}));
}

TEST_F(VehicleStoreTest, RebindsAfterAWorldReload) {
    store->apply(vehicle_enter(5, 1, 10, at(0), 44, 0xAB));
    store->apply(vehicle_enter(6, 1, 10, at(0)));
    store->apply(vehicle_update(6, 1, 11, at(3)));
    store->render(10, 1000);
    EXPECT_TRUE(vehicle(5).controlled);
    adapter.take_calls();

    adapter.inner.unload_world();
    store->render(10.5, 1050);
    // Render notices the lost world and drops the binding and control, but keeps the entry and its
    // history for the next world.
    EXPECT_EQ(vehicle(5).handle, MarkerHandle{});
    EXPECT_FALSE(vehicle(5).controlled);
    EXPECT_EQ(vehicle(5).bound_world, 0u);
    EXPECT_EQ(adapter.take_calls(), Calls{}) << "nothing is released into a lost world";

    adapter.inner.reload_world();
    store->apply(vehicle_update(5, 1, 12, at(7), 44));
    store->render(11, 1100);
    // Handles of the reloaded world start with 2. Vehicles are bound in order of entity, with
    // control handed over directly after the spawn.
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_vehicle 5 2:1", "set_vehicle_control 5 2:1 1",
                                           "reset_vehicle_drive 5 2:1", "spawn_vehicle 6 2:2"}));
    // The controlled vehicle takes its newest sample from tick 12, while vehicle 6 is placed at
    // render tick 11, where x is 3.
    EXPECT_EQ(adapter.inner.vehicles().at(vehicle(5).handle), at(7));
    EXPECT_EQ(adapter.inner.vehicles().at(vehicle(6).handle).x, 3.0f);
}

TEST_F(VehicleStoreTest, DestructionReleasesEverything) {
    store->apply(vehicle_enter(5, 1, 10, at(0), 44));
    store->apply(vehicle_enter(6, 1, 10, at(0)));
    store->apply(vehicle_enter(7, 1, 10, at(0)));  // never rendered, never bound
    store->render(10, 1000);
    // The first render bound all three. Replacing 7 removes its marker 1:3 at once, and without
    // another render the new generation has no marker.
    store->apply(vehicle_enter(7, 2, 10, at(0)));  // the replacement is not bound yet
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_vehicle 5 1:1", "set_vehicle_control 5 1:1 1",
                                           "reset_vehicle_drive 5 1:1", "spawn_vehicle 6 1:2",
                                           "spawn_vehicle 7 1:3", "remove_vehicle 1:3"}));
    store.reset();
    // Control is released before the marker it refers to is removed. Vehicle 7 has no binding, so
    // nothing is called for it.
    EXPECT_EQ(adapter.take_calls(),
              (Calls{"set_vehicle_control 5 1:1 0", "remove_vehicle 1:1", "remove_vehicle 1:2"}));
    EXPECT_TRUE(adapter.inner.vehicles().empty());
}

} // namespace
} // namespace ravo
