/*
 * Exercises MarkerAdapter from outside: its world life cycle, the kinds it comes in, the scripted
 * walk, its handles and the scripted vehicles. A timed test sets a time, starts the adapter, moves
 * its own clock on and passes the new time in with set_time, because the adapter works from the
 * time it was given. The time at start matters, since the walk is measured from the moment the
 * world was loaded. Handles carry the world's generation, so those of an unloaded world stop
 * matching after a reload.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/world/interpolation.hpp"
#include "client/world/make_adapter.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "tests/client/world/world_test_support.hpp"

namespace ravo {
namespace {

using namespace world_test;

// Keeps the notifications in order as pairs of availability and world. An unload is logged as 0
// with the generation that went away, so start then stop reads {1, 1}, {0, 1}.
struct WorldLog final : WorldListener {
    std::vector<std::pair<std::int32_t, std::uint64_t>> events;
    void on_world(std::int32_t available, std::uint64_t world) override { events.emplace_back(available, world); }
};

enum class Op { start, stop, unload, reload };

enum class Failure { none, already_started, invalid_load };

struct StateCase {
    const char* name;
    std::vector<Op> ops;
    Failure last_failure;  // of the last operation
    std::uint64_t world;
    // Independent of `world`: after an unload the adapter is still started while its world is 0.
    bool started;
    std::vector<std::pair<std::int32_t, std::uint64_t>> events;
};

void run(MarkerAdapter& a, Op op) {
    switch (op) {
    case Op::start: a.start(); break;
    case Op::stop: a.stop(); break;
    case Op::unload: a.unload_world(); break;
    case Op::reload: a.reload_world(); break;
    }
}

// The generation counter outlives a stop, so stop and start, like unload and reload, lead to world
// 2. A reload needs a started adapter with no world loaded, and a second start fails even when the
// world has been unloaded.
TEST(MarkerAdapterState, Table) {
    const StateCase cases[] = {
        {"start loads world 1", {Op::start}, Failure::none, 1, true, {{1, 1}}},
        {"start twice", {Op::start, Op::start}, Failure::already_started, 1, true, {{1, 1}}},
        {"stop then start is generation 2", {Op::start, Op::stop, Op::start}, Failure::none, 2, true,
         {{1, 1}, {0, 1}, {1, 2}}},
        {"unload then reload is generation 2", {Op::start, Op::unload, Op::reload}, Failure::none, 2, true,
         {{1, 1}, {0, 1}, {1, 2}}},
        {"reload while stopped", {Op::reload}, Failure::invalid_load, 0, false, {}},
        {"reload while loaded", {Op::start, Op::reload}, Failure::invalid_load, 1, true, {{1, 1}}},
        {"reload after stop", {Op::start, Op::stop, Op::reload}, Failure::invalid_load, 0, false,
         {{1, 1}, {0, 1}}},
        {"unload while stopped notifies nobody", {Op::unload}, Failure::none, 0, false, {}},
        {"stop while stopped", {Op::stop}, Failure::none, 0, false, {}},
        {"stop after unload notifies nobody", {Op::start, Op::unload, Op::stop}, Failure::none, 0, false,
         {{1, 1}, {0, 1}}},
        {"second unload notifies nobody", {Op::start, Op::unload, Op::unload}, Failure::none, 0, true,
         {{1, 1}, {0, 1}}},
        {"start after unload", {Op::start, Op::unload, Op::start}, Failure::already_started, 0, true,
         {{1, 1}, {0, 1}}},
        {"two reloads", {Op::start, Op::unload, Op::reload, Op::unload, Op::reload}, Failure::none, 3, true,
         {{1, 1}, {0, 1}, {1, 2}, {0, 2}, {1, 3}}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerAdapter a;
        WorldLog log;
        a.attach_listener(log);
        // Runs all but the last operation, where an exception would fail the test. The list must
        // not be empty, as back() is read next.
        for (std::size_t i = 0; i + 1 < c.ops.size(); ++i) run(a, c.ops[i]);
        const Op last = c.ops.back();
        switch (c.last_failure) {
        case Failure::none: run(a, last); break;
        case Failure::already_started:
            expect_error<std::runtime_error>([&] { run(a, last); }, "already started");
            break;
        case Failure::invalid_load:
            expect_error<std::logic_error>([&] { run(a, last); }, "invalid world load");
            break;
        }
        // Checked after failures too: a refused operation must leave the world, the started flag
        // and the log as they were.
        EXPECT_EQ(a.world(), c.world);
        EXPECT_EQ(a.started(), c.started);
        EXPECT_EQ(log.events, c.events);
    }
}

TEST(MarkerAdapterState, GenerationExhausted) {
    MarkerAdapter a;
    // One short of the maximum, so start takes the last generation and the reload has none left.
    // Counting on would wrap to 0, which stands for no world.
    a.set_generation_counter_for_testing(std::numeric_limits<std::uint64_t>::max() - 1);
    a.start();
    EXPECT_EQ(a.world(), std::numeric_limits<std::uint64_t>::max());
    a.unload_world();
    expect_error<std::overflow_error>([&] { a.reload_world(); }, "world generation exhausted");
    EXPECT_EQ(a.world(), 0u);
    EXPECT_EQ(a.generation_counter(), std::numeric_limits<std::uint64_t>::max());

    MarkerAdapter b;
    b.set_generation_counter_for_testing(std::numeric_limits<std::uint64_t>::max());
    expect_error<std::overflow_error>([&] { b.start(); }, "world generation exhausted");
    EXPECT_EQ(b.world(), 0u);
}

TEST(MarkerAdapterState, UnloadClearsMarkersAndVehiclesButKeepsConditionState) {
    FakeClock clock;
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    a.set_drive_speed(10.0f);
    a.start();
    a.spawn_marker(pose(1));
    const MarkerHandle v = a.spawn_vehicle(VehicleIdentity{5, 0xAB, 1}, VehicleState{});
    a.reset_vehicle_drive(5, v, VehicleState{});
    a.vehicle_condition(5, v);
    a.unload_world();
    EXPECT_TRUE(a.markers().empty());
    EXPECT_TRUE(a.vehicles().empty());
    EXPECT_TRUE(a.drives().empty());
    // Condition time and model are filed under the entity id, not the handle, so they survive the
    // world that the handle belonged to.
    EXPECT_EQ(a.condition_clock().count(5), 1u);
    EXPECT_EQ(a.vehicle_models().at(5), 0xABu);
}

TEST(MarkerAdapterState, OneListener) {
    MarkerAdapter a;
    WorldLog first;
    WorldLog second;
    a.attach_listener(first);
    expect_error<std::logic_error>([&] { a.attach_listener(second); }, "world listener already attached");
    // Detaching a listener that is not the attached one is ignored, so it cannot end another
    // listener's registration.
    a.detach_listener(second);
    EXPECT_EQ(a.listener(), &first);
    a.detach_listener(first);
    EXPECT_EQ(a.listener(), nullptr);
    a.attach_listener(second);
    EXPECT_EQ(a.listener(), &second);
}

TEST(MarkerAdapterKinds, Describe) {
    struct Case {
        AdapterKind kind;
        bool limited, walking, gait;
        const char* name;
        std::uint64_t capabilities;
        float stride;
    };
    // The walking kind scales its stride by 0.15, while the gait kind reports 1.0 and has its own
    // paces, as the motion tests show. Both keep the name and capabilities of the plain marker.
    const Case cases[] = {
        {AdapterKind::Marker, false, false, false, "marker", 1, 1.0f},
        {AdapterKind::WalkingMarker, false, true, false, "marker", 1, 0.15f},
        {AdapterKind::GaitMarker, false, false, true, "marker", 1, 1.0f},
        {AdapterKind::Limited, true, false, false, "limited", 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limited << c.walking << c.gait);
        auto a = make_adapter(c.kind);
        const AdapterInfo info = a->describe();
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.contract, 2u);
        EXPECT_EQ(info.capabilities, c.capabilities);
        EXPECT_EQ(a->stride_scale(), c.stride);
        EXPECT_EQ(a->gait(), c.gait);
        EXPECT_EQ(a->limited(), c.limited);
    }
}

TEST(MarkerAdapterKinds, LimitedShowsNothing) {
    FakeClock clock;
    MarkerAdapter a(true, false, false);
    a.set_time(clock.now());
    a.start();
    EXPECT_EQ(a.world(), 1u);
    EXPECT_FALSE(a.sample_pose().valid);
    EXPECT_EQ(a.motion_at(500), MotionInput{});
    expect_error<std::runtime_error>([&] { a.spawn_marker(pose(1)); }, "marker unavailable");
    expect_error<std::runtime_error>([&] { a.spawn_entity_marker(1, 2, 3, pose(1)); }, "marker unavailable");
    // Spawning a vehicle signals refusal with the zero handle, whereas the marker calls throw.
    EXPECT_EQ(a.spawn_vehicle(VehicleIdentity{1, 2, 3}, VehicleState{}), MarkerHandle{});
    EXPECT_TRUE(a.vehicles().empty());
}

TEST(MarkerAdapterMotion, SamplePose) {
    struct Case {
        bool walking, gait;
        std::uint64_t t;
        float x, heading;
    };
    // The plain walk covers 20 units in 2 s and returns in 2 s, so 9000 ms is 1000 into the third
    // round, at 10. Walking multiplies by 0.15, giving 1.5 at 1000. The gait goes out and back
    // once and then stands; at 5000 it has 3 from its first pace plus 1 s at 2.5, which is 5.5.
    const Case cases[] = {
        {false, false, 0, 0.0f, 90.0f},      {false, false, 1000, 10.0f, 90.0f},
        {false, false, 1999, 19.99f, 90.0f}, {false, false, 2000, 20.0f, -90.0f},
        {false, false, 3000, 10.0f, -90.0f}, {false, false, 4000, 0.0f, 90.0f},
        {false, false, 9000, 10.0f, 90.0f},  {true, false, 1000, 1.5f, 90.0f},
        {true, false, 2000, 3.0f, -90.0f},   {false, true, 0, 0.0f, 90.0f},
        {false, true, 1999, 0.0f, 90.0f},    {false, true, 3000, 1.5f, 90.0f},
        {false, true, 5000, 5.5f, 90.0f},    {false, true, 6500, 10.0f, 90.0f},
        {false, true, 8000, 12.0f, 90.0f},   {false, true, 9500, 10.0f, -90.0f},
        {false, true, 11000, 5.5f, -90.0f},  {false, true, 13000, 1.5f, -90.0f},
        {false, true, 14000, 0.0f, -90.0f},  {false, true, 60000, 0.0f, -90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "walking " << c.walking << " gait " << c.gait << " t " << c.t);
        // A start time far from 0 shows that the walk counts from the load, while sample_ms stays
        // the absolute time.
        FakeClock clock(50'000);
        MarkerAdapter a(false, c.walking, c.gait);
        a.set_time(clock.now());
        a.start();
        clock.advance(c.t);
        a.set_time(clock.now());
        const PoseSample s = a.sample_pose();
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.sample_ms, 50'000 + c.t);
        EXPECT_EQ(s.world, 1u);
        EXPECT_FLOAT_EQ(s.pose.x, c.x);
        EXPECT_EQ(s.pose.heading, c.heading);
        EXPECT_EQ(s.pose.y, 0.0f);
        EXPECT_EQ(s.pose.z, 0.0f);
    }
}

// The adapter's now is the time its driver gives it, whatever the clock says:
// the walk, the world's load time, the scripted drive and the condition.
TEST(MarkerAdapterTime, ReadsOnlyTheTimeItIsGiven) {
    // A value that none of the checks below expects, so reading the process-wide clock instead
    // would show.
    set_clock_for_testing([]() -> std::uint64_t { return 777; });
    MarkerAdapter a;
    a.set_drive_speed(30.0f);
    a.set_time(5000);
    a.start();
    EXPECT_EQ(a.world_loaded_ms(), 5000u);
    a.set_time(6000);
    EXPECT_EQ(a.time(), 6000u);
    const PoseSample s = a.sample_pose();
    EXPECT_EQ(s.sample_ms, 6000u);
    EXPECT_FLOAT_EQ(s.pose.x, 10.0f);
    const MarkerHandle h = a.spawn_vehicle(VehicleIdentity{5, 0, 1}, VehicleState{});
    a.reset_vehicle_drive(5, h, VehicleState{});
    // Resetting the drive stamps it with the adapter's time, from which the next step measures how
    // long has passed.
    EXPECT_EQ(a.drives().at(5).last_step_ms, 6000u);
    (void)a.vehicle_condition(5, h);
    EXPECT_EQ(a.condition_clock().at(5), 6000u);
    a.set_time(6100);
    (void)a.drive_vehicle(5, h, VehicleState{});
    EXPECT_EQ(a.drives().at(5).last_step_ms, 6100u);
    set_clock_for_testing(nullptr);
}

TEST(MarkerAdapterMotion, SamplePoseRestartsWithEachWorld) {
    FakeClock clock(10'000);
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    a.start();
    clock.advance(1000);
    a.set_time(clock.now());
    a.unload_world();
    PoseSample lost = a.sample_pose();
    // The pose remains valid without a world; it is world 0 that tells the two situations apart.
    EXPECT_TRUE(lost.valid);
    EXPECT_EQ(lost.world, 0u);
    clock.advance(500);
    a.set_time(clock.now());
    a.reload_world();
    clock.advance(500);
    a.set_time(clock.now());
    // 500 ms after the reload gives 5; counted from the first start, 2000 ms would give 20.
    EXPECT_FLOAT_EQ(a.sample_pose().pose.x, 5.0f);
    EXPECT_EQ(a.sample_pose().world, 2u);
}

TEST(MarkerAdapterMotion, MotionAt) {
    struct Case {
        bool walking, gait;
        std::uint64_t u;
        MotionInput input;
    };
    // The argument is the time since the world was loaded, not the adapter's time. The first value
    // is the pace: 1.0 matches 10 units per second in SamplePose and 0.15 matches 1.5. It turns
    // negative together with the heading on the way back.
    const Case cases[] = {
        {false, false, 0, {1.0f, 0, 90, 0}},        {false, false, 1999, {1.0f, 0, 90, 0}},
        {false, false, 2000, {-1.0f, 0, -90, 0}},   {false, false, 3999, {-1.0f, 0, -90, 0}},
        {false, false, 4000, {1.0f, 0, 90, 0}},     {true, false, 100, {0.15f, 0, 90, 0}},
        {true, false, 2500, {-0.15f, 0, -90, 0}},   {false, true, 500, {0, 0, 90, 0}},
        {false, true, 2500, {0.15f, 0, 90, 0}},     {false, true, 4500, {0.25f, 0, 90, 0}},
        {false, true, 6500, {0.4f, 0, 90, 0}},      {false, true, 7500, {0, 0, 90, 0}},
        {false, true, 9500, {-0.4f, 0, -90, 0}},    {false, true, 10500, {-0.25f, 0, -90, 0}},
        {false, true, 12500, {-0.15f, 0, -90, 0}},  {false, true, 20000, {0, 0, -90, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "walking " << c.walking << " gait " << c.gait << " u " << c.u);
        FakeClock clock;
        MarkerAdapter a(false, c.walking, c.gait);
        a.set_time(clock.now());
        EXPECT_EQ(a.motion_at(c.u), MotionInput{}) << "no world yet";
        a.start();
        EXPECT_EQ(a.motion_at(c.u), c.input);
    }
}

// The gait changes pace exactly at each segment's first millisecond: the
// input of the millisecond before is the earlier pace, that of the
// boundary the later one, and the avatar stands where the later segment
// starts.
TEST(MarkerAdapterMotion, GaitSegmentsChangeAtTheirBoundaries) {
    struct Case {
        std::uint64_t boundary;
        MotionInput before, at;
        float x;  // at the boundary
    };
    // The positions follow from pace times 10 units per second: 2 s at 0.15 gives 3, 2 s at 0.25
    // adds 5 to make 8, and 1 s at 0.4 adds 4 to make 12. The way back takes off the same amounts
    // in reverse order.
    const Case cases[] = {
        {2000, {0, 0, 90, 0}, {0.15f, 0, 90, 0}, 0.0f},
        {4000, {0.15f, 0, 90, 0}, {0.25f, 0, 90, 0}, 3.0f},
        {6000, {0.25f, 0, 90, 0}, {0.4f, 0, 90, 0}, 8.0f},
        {7000, {0.4f, 0, 90, 0}, {0, 0, 90, 0}, 12.0f},
        {9000, {0, 0, 90, 0}, {-0.4f, 0, -90, 0}, 12.0f},
        {10000, {-0.4f, 0, -90, 0}, {-0.25f, 0, -90, 0}, 8.0f},
        {12000, {-0.25f, 0, -90, 0}, {-0.15f, 0, -90, 0}, 3.0f},
        {14000, {-0.15f, 0, -90, 0}, {0, 0, -90, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boundary);
        FakeClock clock(1000);
        MarkerAdapter a(false, false, true);
        a.set_time(clock.now());
        a.start();
        EXPECT_EQ(a.motion_at(c.boundary - 1), c.before);
        EXPECT_EQ(a.motion_at(c.boundary), c.at);
        clock.advance(c.boundary);
        a.set_time(clock.now());
        EXPECT_FLOAT_EQ(a.sample_pose().pose.x, c.x);
        EXPECT_EQ(a.sample_pose().pose.heading, c.at.heading);
    }
}

TEST(MarkerAdapterHandles, SharedSerialAndWorlds) {
    FakeClock clock;
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    // With no world before start, markers throw and vehicles return the zero handle.
    expect_error<std::runtime_error>([&] { a.spawn_marker(pose(1)); }, "marker unavailable");
    EXPECT_EQ(a.spawn_vehicle(VehicleIdentity{1, 0, 1}, VehicleState{}), MarkerHandle{});
    a.start();
    const MarkerHandle m1 = a.spawn_marker(pose(1));
    const MarkerHandle v2 = a.spawn_vehicle(VehicleIdentity{9, 0x10, 1}, VehicleState{});
    const MarkerHandle m3 = a.spawn_entity_marker(77, 4, 1, pose(3));
    // A handle is world and serial, and markers and vehicles draw on one serial. The inner
    // parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(m1, (MarkerHandle{1, 1}));
    EXPECT_EQ(v2, (MarkerHandle{1, 2}));
    EXPECT_EQ(m3, (MarkerHandle{1, 3}));
    EXPECT_EQ(a.marker_serial(), 3u);

    // Unknown and zero handles are ignored.
    a.move_marker(MarkerHandle{}, pose(5));
    // v2 names a vehicle, so move_marker finds nothing under it; the same goes for the marker m1
    // in remove_vehicle.
    a.move_marker(v2, pose(5));
    a.remove_marker(MarkerHandle{1, 99});
    a.remove_vehicle(m1);
    a.move_vehicle(MarkerHandle{}, VehicleState{});
    EXPECT_EQ(a.markers().size(), 2u);
    EXPECT_EQ(a.vehicles().size(), 1u);
    a.move_marker(m1, pose(7));
    EXPECT_EQ(a.markers().at(m1).x, 7.0f);

    a.unload_world();
    a.reload_world();
    const MarkerHandle n1 = a.spawn_marker(pose(2));
    // The serial starts again at 1 in the new world, so the generation alone tells n1 from m1.
    EXPECT_EQ(n1, (MarkerHandle{2, 1}));
    a.move_marker(m1, pose(9));  // same serial, old world: not found
    a.remove_marker(m1);
    EXPECT_EQ(a.markers().size(), 1u);
    EXPECT_EQ(a.markers().at(n1).x, 2.0f);
    // Handles are ordered by world before serial: {1, 3} comes before {2, 1}.
    EXPECT_LT(m3, n1);
}

TEST(MarkerAdapterVehicles, ControlAndDriveState) {
    FakeClock clock(100'000);
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    a.set_drive_speed(30.0f);
    a.start();
    const MarkerHandle h = a.spawn_vehicle(VehicleIdentity{5, 0xAB, 2}, VehicleState{});
    VehicleState start{};
    start.x = 4.0f;
    a.reset_vehicle_drive(5, h, start);
    // Resetting the drive also puts the shown vehicle at the given state.
    EXPECT_EQ(a.vehicles().at(h).x, 4.0f);
    a.vehicle_condition(5, h);
    // Taking control leaves the drive and condition entries in place; giving it up erases both.
    a.set_vehicle_control(5, h, true);
    EXPECT_EQ(a.drives().count(5), 1u);
    EXPECT_EQ(a.condition_clock().count(5), 1u);
    a.set_vehicle_control(5, h, false);
    EXPECT_EQ(a.drives().count(5), 0u);
    EXPECT_EQ(a.condition_clock().count(5), 0u);
}

TEST(MarkerAdapterVehicles, ScriptedDrive) {
    FakeClock clock(100'000);
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    a.start();
    const MarkerHandle h = a.spawn_vehicle(VehicleIdentity{5, 0, 1}, VehicleState{});
    EXPECT_FALSE(a.drive_vehicle(5, h, VehicleState{}).has_value()) << "no drive speed";
    a.set_drive_speed(30.0f);

    // The state passed in seeds the drive on its first step, here with a heading of 90.
    VehicleState latest{};
    latest.heading = 90.0f;
    const VehicleState first = *a.drive_vehicle(5, h, latest);
    EXPECT_FLOAT_EQ(first.heading, 90.0f);  // no time has passed
    // The turn is 2 rad/s, and 2 * 180 / pi is 114.59156 degrees, negative because the heading
    // falls.
    EXPECT_FLOAT_EQ(first.yaw_rate, -114.59156f);
    EXPECT_FLOAT_EQ(first.vx, 30.0f);
    EXPECT_NEAR(first.vy, 0.0f, 1e-5);
    EXPECT_EQ(first.roll, -3.0f);
    // The pitch sways by up to 2 degrees. 6283 ms is about 2 pi seconds, so the sine runs on
    // almost unbroken where the remainder starts over. Here 100000 % 6283 is 5755, which gives a
    // pitch of about -1.01.
    EXPECT_FLOAT_EQ(first.pitch, static_cast<float>(2.0 * std::sin((100'000 % 6283) / 1000.0)));

    clock.advance(100);

a.set_time(clock.now());
    const VehicleState second = *a.drive_vehicle(5, h, VehicleState{});  // latest ignored now
    EXPECT_NEAR(second.heading, 90.0f - 11.459156f, 1e-4);
    // The position moves along the new heading, not the old one: 3 units times the sine of 78.54
    // degrees, about 2.94.
    EXPECT_NEAR(second.x, 0.1 * 30.0 * std::sin(second.heading * 3.14159265358979323846 / 180.0), 1e-4);
    EXPECT_EQ(a.vehicles().at(h), second);

    clock.advance(5000);  // a long pause counts as 0.2 s

a.set_time(clock.now());
    const VehicleState third = *a.drive_vehicle(5, h, VehicleState{});
    // 0.2 s at 114.59 degrees per second is 22.918; the full 5 s would have turned it by about
    // 573.
    EXPECT_NEAR(wrap(third.heading - second.heading), -22.918312f, 1e-3);

    a.unload_world();
    EXPECT_FALSE(a.drive_vehicle(5, h, VehicleState{}).has_value()) << "no world";
}

TEST(MarkerAdapterVehicles, ScriptedCondition) {
    FakeClock clock(100'000);
    MarkerAdapter a(false, false, false);
    a.set_time(clock.now());
    a.start();
    EXPECT_FALSE(a.vehicle_condition(5, MarkerHandle{}).valid);
    a.set_drive_speed(5.0f);
    // The returned handle is dropped because the queries below find the model by entity id and
    // pass the zero handle.
    a.spawn_vehicle(VehicleIdentity{5, 0xC0FFEE, 1}, VehicleState{});
    struct Step {
        std::uint64_t after;
        std::int32_t first;
    };
    // The first value loses 1 for each full 25 ms since the first step: 24 ms in total still gives
    // 1000, 25 gives 999, 250 gives 990 and 25000 gives 0, where it stays instead of going
    // negative. The other two values do not wear.
    const Step steps[] = {{0, 1000}, {24, 1000}, {1, 999}, {225, 990}, {24'750, 0}, {10'000, 0}};
    for (const Step& s : steps) {
        clock.advance(s.after);
        a.set_time(clock.now());
        const VehicleCondition c = a.vehicle_condition(5, MarkerHandle{});
        SCOPED_TRACE(clock.now());
        EXPECT_TRUE(c.valid);
        EXPECT_EQ(c.values, (std::array<std::int32_t, 3>{s.first, 1000, 1000}));
        EXPECT_FALSE(c.wrecked);
        EXPECT_EQ(c.model_key, 0xC0FFEEu);
    }
    // An entity that was not spawned has no model on file and reports key 0.
    EXPECT_EQ(a.vehicle_condition(6, MarkerHandle{}).model_key, 0u);
}

} // namespace
} // namespace ravo
