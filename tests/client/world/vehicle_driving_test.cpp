/*
 * Checks how VehicleStore drives a vehicle the client controls and reports on it. A vehicle is
 * entered with a control token, one render hands it over, and then drive() turns the adapter's
 * motion into a ClientState message while report() yields lines of text. The handover must come
 * first, since both calls give nothing for a vehicle that is not controlled. Motion comes from the
 * inner adapter's drive speed or from results forced on the recording adapter. Adapter time is
 * read from the shared fake clock, while drive() also takes a client time of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "client/world/interpolation.hpp"
#include "client/world/vehicle_store.hpp"
#include "tests/client/world/world_test_support.hpp"

namespace ravo {
namespace {

using namespace world_test;

VehicleState at(float x, float y = 0.0f) {
    VehicleState s;
    s.x = x;
    s.y = y;
    return s;
}

// Entity 1 differs from the vehicles' ids, so a sent entity of 5 must come from the vehicle. Frame
// 31 and epoch 32 differ so that a swap would show.
Message welcome() {
    Message w;
    w.type = message_type_id(MessageType::Welcome);
    w.session = test_session;
    w.entity = 1;
    w.world_frame = 31;
    w.frame_epoch = 32;
    w.tick_rate = 10;
    return w;
}

// Members are built in order, so the clock sets its start before the constructor body starts the
// adapter with it. The store comes last and is destroyed first, while the adapter it releases
// vehicles into still exists.
class VehicleDrivingTest : public testing::Test {
protected:
    VehicleDrivingTest() {
        adapter.start();
        store = std::make_unique<VehicleStore>(adapter, test_session, 10);
    }

    // Enters a vehicle under our control and lets render hand it over.
    void control(std::uint64_t entity, std::uint64_t model_key = 0, VehicleState state = {}) {
        // The token is 100 + entity, so vehicle 5 holds 105. Later updates must carry the same
        // token, or the store takes control away.
        store->apply(vehicle_enter(entity, 1, 10, state, 100 + entity, model_key));
        store->render(10, clock.now());
        // A failed ASSERT leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(store->entries().at(entity).controlled);
    }

    const Vehicle& vehicle(std::uint64_t entity) const { return store->entries().at(entity); }

    FakeClock clock{500'000};
    RecordingAdapter adapter;
    std::unique_ptr<VehicleStore> store;
};

// The model key is given, yet even the model line stays away while no drive speed is set. Control
// itself is kept.
TEST_F(VehicleDrivingTest, NothingWithoutDriveSpeed) {
    control(5, 0xAB);
    EXPECT_FALSE(store->drive(welcome(), 1, 1000).has_value());
    EXPECT_EQ(store->report(clock.now()), "");
    EXPECT_TRUE(vehicle(5).controlled);
}

// The enter carries token 0, so render hands nothing over although a drive speed is set.
TEST_F(VehicleDrivingTest, NothingWithoutAControlledVehicle) {
    adapter.inner.set_drive_speed(30.0f);
    store->apply(vehicle_enter(5, 1, 10, at(0)));
    store->render(10, clock.now());
    EXPECT_FALSE(store->drive(welcome(), 1, 1000).has_value());
    EXPECT_EQ(store->report(clock.now()), "");
}

TEST_F(VehicleDrivingTest, TurnsAtMinusTwoRadiansPerSecondAtSpeed30) {
    adapter.inner.set_drive_speed(30.0f);
    control(5);
    const auto first = store->drive(welcome(), 7, 2000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, message_type_id(MessageType::ClientState));
    EXPECT_EQ(first->session, test_session);
    EXPECT_EQ(first->entity, 5u);
    EXPECT_EQ(first->control, 105u);
    EXPECT_EQ(first->sequence, 7u);
    EXPECT_EQ(first->client_time_ms, 2000u);
    EXPECT_EQ(first->world_frame, 31u);
    EXPECT_EQ(first->frame_epoch, 32u);
    EXPECT_TRUE(first->has_vehicle_transform);
    EXPECT_EQ(first->relocated, 0u);
    EXPECT_EQ(first->input, MotionInput{});
    // The rate is sent in degrees: -2 rad/s is about -114.59 degrees per second.
    EXPECT_FLOAT_EQ(first->vehicle_transform.yaw_rate, static_cast<float>(-2.0 * 180.0 / 3.14159265358979323846));
    // A successful drive stores the sent state both as the last sent and as the current one.
    EXPECT_EQ(vehicle(5).sent, first->vehicle_transform);
    EXPECT_EQ(vehicle(5).current, first->vehicle_transform);
    EXPECT_TRUE(vehicle(5).has_sent);

    clock.advance(50);
    const auto second = store->drive(welcome(), 8, 2050);
    ASSERT_TRUE(second.has_value());
    // In 50 ms the vehicle turns 0.1 rad, about -5.73 degrees.
    EXPECT_NEAR(wrap(second->vehicle_transform.heading - first->vehicle_transform.heading),
                -2.0 * 0.05 * 180.0 / 3.14159265358979323846, 1e-4);
    EXPECT_NEAR(std::hypot(second->vehicle_transform.vx, second->vehicle_transform.vy), 30.0, 1e-4);
    EXPECT_EQ(second->relocated, 0u);
}

TEST_F(VehicleDrivingTest, TeleportIsSentWithoutVelocityAndFlaggedForOneSecond) {
    adapter.inner.set_drive_speed(20.0f);
    control(5);
    ASSERT_TRUE(store->drive(welcome(), 1, 1000).has_value());

    // The vehicle is put 100 units away by the server.
    clock.advance(50);
    // Token 105 keeps control, so the store resets the drive to x 100 instead of releasing the
    // vehicle.
    store->apply(vehicle_update(5, 1, 11, at(100), 105, 1));
    const auto moved = store->drive(welcome(), 2, 1050);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->vehicle_transform.vx, 0.0f);
    EXPECT_EQ(moved->vehicle_transform.vy, 0.0f);
    EXPECT_EQ(moved->vehicle_transform.vz, 0.0f);
    EXPECT_EQ(moved->vehicle_transform.yaw_rate, 0.0f);
    EXPECT_EQ(moved->relocated, 1u);

    struct Step {
        std::uint64_t t;
        std::uint64_t relocated;
    };
    // The teleport was sent at 1050, so the flag holds through 2049 and ends at 2050, exactly 1000
    // ms later.
    const Step steps[] = {{1100, 1}, {2049, 1}, {2050, 0}, {2100, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        // The first step puts the clock 1050 ms past the teleport but the client time only 50 ms
        // past it. It is still flagged, so the second is counted in the time given to drive().
        clock.set(500'000 + s.t);
        const auto next = store->drive(welcome(), 3, s.t);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->relocated, s.relocated);
        EXPECT_NE(next->vehicle_transform.yaw_rate, 0.0f) << "ordinary steps keep their velocity";
    }
}

TEST_F(VehicleDrivingTest, LongServerRelocationFlagsTheSentStates) {
    adapter.inner.set_drive_speed(1.0f);
    control(5);
    // The server flags the vehicle as relocated for two seconds of ticks.
    for (std::uint64_t tick = 11; tick <= 31; ++tick) store->apply(vehicle_update(5, 1, tick, at(0), 105, 1));
    // A run of relocated updates keeps its first tick as the start, here 11, while the newest
    // moves on to 31: 20 ticks, or two seconds at 10 per second.
    EXPECT_EQ(vehicle(5).relocation_start_tick, 11u);
    EXPECT_EQ(vehicle(5).relocation_tick, 31u);
    const auto sent = store->drive(welcome(), 1, 3000);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->relocated, 1u);
    EXPECT_NE(sent->vehicle_transform.vx + sent->vehicle_transform.vy, 0.0f) << "no teleport";
    // Sending moves the start up to the newest relocated tick and keeps the flag for 1000 ms from
    // the client time: 3000 + 1000 = 4000.
    EXPECT_EQ(vehicle(5).relocation_start_tick, 31u);
    EXPECT_EQ(vehicle(5).relocation_until_ms, 4000u);
}

TEST_F(VehicleDrivingTest, OnlyTheLowestControlledEntityIsDrivenAndReported) {
    adapter.inner.set_drive_speed(30.0f);
    // Vehicle 9 is taken first, so the choice of 5 cannot come from the order of control.
    control(9, 0x99);
    control(5, 0x55);
    const auto sent = store->drive(welcome(), 1, 1000);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->entity, 5u);
    EXPECT_FALSE(vehicle(9).has_sent);
    EXPECT_EQ(store->report(clock.now()), "vehicle-model 5 0x0000000000000055");
}

TEST_F(VehicleDrivingTest, OutOfRangeStateIsNotSent) {
    control(5);
    VehicleState far = at(2e7f);
    // The forced x of 20 million lies outside what drive() will send.
    adapter.drive_result = far;
    EXPECT_FALSE(store->drive(welcome(), 1, 1000).has_value());
    // This sets the outer optional to an empty inner one: the override stays active and the
    // adapter answers with no state.
    adapter.drive_result = std::optional<VehicleState>{};
    EXPECT_FALSE(store->drive(welcome(), 2, 1050).has_value());
    EXPECT_TRUE(vehicle(5).controlled);
    EXPECT_FALSE(vehicle(5).has_sent);
}

TEST_F(VehicleDrivingTest, ReportsModelOnceThenDamageAtMostOncePerSecond) {
    adapter.inner.set_drive_speed(30.0f);
    control(5, 0xABCDEF);
    const std::uint64_t start = clock.now();
    struct Step {
        std::uint64_t at;  // ms after the first report
        const char* text;
    };
    // The values fall by about 40 per second. A line needs 1000 ms since the condition was last
    // stored or reported: 10 to 1010, then 1010 to 2010, so 2009 is still silent.
    const Step steps[] = {
        {0, "vehicle-model 5 0x0000000000ABCDEF"},
        {10, ""},     // intact at first: stored, not reported
        {500, ""},    // 980 but within a second of the stored condition
        {1010, "vehicle-damage 5 960 1000 1000"},
        {1500, ""},
        {2009, ""},
        {2010, "vehicle-damage 5 920 1000 1000"},
        {40'000, "vehicle-damage 5 0 1000 1000"},
        {45'000, ""}, // unchanged
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        clock.set(start + s.at);
        EXPECT_EQ(store->report(clock.now()), s.text);
    }
}

// With key 0 there is no model line. The first call stores the intact condition in silence, and
// the damage line follows exactly 1000 ms later.
TEST_F(VehicleDrivingTest, WithoutModelKeyTheFirstReportIsDamage) {
    adapter.inner.set_drive_speed(30.0f);
    control(5);
    const std::uint64_t start = clock.now();
    EXPECT_EQ(store->report(start), "");
    clock.set(start + 1000);
    EXPECT_EQ(store->report(clock.now()), "vehicle-damage 5 960 1000 1000");
}

TEST_F(VehicleDrivingTest, WreckedAndNewControlPeriod) {
    control(5, 0x1);
    // The last field marks the wreck. It makes the first condition not intact, so it is reported
    // at once instead of being stored silently.
    adapter.condition_result = VehicleCondition{{1000, 1000, 1000}, true, 0x1, true};
    const std::uint64_t now = clock.now();
    EXPECT_EQ(store->report(now), "vehicle-model 5 0x0000000000000001");
    EXPECT_EQ(store->report(now), "vehicle-damage 5 1000 1000 1000 wrecked");
    adapter.condition_result = VehicleCondition{{-5, 200, 1000}, true, 0x1, true};
    // The limit runs from the last damage line: 999 ms is too early and 1000 ms is enough. The
    // negative value is printed as it is.
    EXPECT_EQ(store->report(now + 999), "");
    EXPECT_EQ(store->report(now + 1000), "vehicle-damage 5 -5 200 1000 wrecked");

    // A new token starts a new control period: the model is reported again.
    store->apply(vehicle_update(5, 1, 11, at(0), 77));
    EXPECT_EQ(store->report(now + 1001), "") << "not controlled until the next render";
    store->render(11, clock.now());
    EXPECT_EQ(store->report(now + 1002), "vehicle-model 5 0x0000000000000001");
    // Only 3 ms have passed since the last damage line, so a new control period also restarts the
    // one-second limit.
    EXPECT_EQ(store->report(now + 1003), "vehicle-damage 5 -5 200 1000 wrecked");
}

} // namespace
} // namespace ravo
