/*
 * Gives the tests one hand-moved time, ready-made messages and a log of adapter calls. The time is
 * a single shared variable: the clock object writes it, and the recording adapter copies it into
 * the inner adapter ahead of calls that depend on it. The message builders share one base that
 * fills the common fields, and the vehicle builders also split a state between pose and transform
 * as the store expects. The log holds short strings in call order, which tests take and compare as
 * whole lists.
 */
#pragma once

// Helpers for the world model tests: a settable clock, message builders,
// exact error checks and an adapter that records the calls it receives.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "client/world/adapter.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo::world_test {

// A clock the tests move by hand, whose time they give the adapters; a
// FakeClock sets its start.
inline std::uint64_t fake_now = 0;

// Holds no time of its own: constructing one resets the shared time, so two in the same test would
// disturb each other. It must exist before an adapter is started, or the adapter starts with
// whatever time was left.
struct FakeClock {
    explicit FakeClock(std::uint64_t start = 1'000'000) { fake_now = start; }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void set(std::uint64_t now) { fake_now = now; }
    void advance(std::uint64_t ms) { fake_now += ms; }
    std::uint64_t now() const { return fake_now; }
};

// Expects `action` to throw exactly type E (not a subclass) with `what`.
template <typename E>
void expect_error(const std::function<void()>& action, const std::string& what) {
    // Exceptions not derived from std::exception are not caught here and travel on to the test.
    try {
        action();
        // Reached when the action returned without throwing. The failure is recorded and the test
        // goes on.
        ADD_FAILURE() << "expected " << typeid(E).name() << " \"" << what << "\"";
    } catch (const std::exception& e) {
        // typeid on the caught reference gives the type actually thrown, so a subclass of E fails
        // the comparison.
        EXPECT_EQ(typeid(e), typeid(E)) << "got " << typeid(e).name() << ": " << e.what();
        EXPECT_EQ(std::string(e.what()), what);
    }
}

// Stamped on messages by the builders; a test that needs a foreign session overwrites the field
// afterwards.
inline constexpr std::uint64_t test_session = 77;

// Heading comes before z, as in Pose itself, so pose(1, 2, 90) turns the entity and does not lift
// it.
inline Pose pose(float x, float y = 0.0f, float heading = 0.0f, float z = 0.0f) {
    return Pose{x, y, heading, z};
}

// Fields not set here keep the defaults of Message, among them the absent vehicle transform.
inline Message entity_message(MessageType type, std::uint64_t entity, std::uint64_t generation,
                              std::uint64_t tick) {
    Message m;
    m.type = message_type_id(type);
    m.session = test_session;
    m.entity = entity;
    m.generation = generation;
    m.tick = tick;
    return m;
}

inline Message enter(std::uint64_t entity, std::uint64_t generation, std::uint64_t tick, Pose p = {},
                     std::string tag = {}, std::uint64_t player = 0) {
    Message m = entity_message(MessageType::EntityEnter, entity, generation, tick);
    m.pose = p;
    m.player_tag = std::move(tag);
    m.player = player;
    return m;
}

// Without a vehicle transform, the vehicle store ignores such an update even for an entity it
// knows.
inline Message update(std::uint64_t entity, std::uint64_t generation, std::uint64_t tick, Pose p = {}) {
    Message m = entity_message(MessageType::EntityUpdate, entity, generation, tick);
    m.pose = p;
    return m;
}

// The flag chooses between the two retire types. The tick is 0, as a retire is matched by entity
// and generation.
inline Message retire(std::uint64_t entity, std::uint64_t generation, bool b = false) {
    return entity_message(b ? MessageType::EntityRetireB : MessageType::EntityRetireA, entity, generation, 0);
}

// A vehicle state given as pose plus motion, the way the records carry it.
inline Message with_vehicle(Message m, const VehicleState& s) {
    // Position and heading travel in the pose and the rest in the transform. For x 1 and vx 3, the
    // pose has x 1 and the transform has vx 3 with x 0.
    m.pose = Pose{s.x, s.y, s.heading, s.z};
    m.has_vehicle_transform = true;
    m.vehicle_transform = s;
    // Cleared so that a reader taking the position from the transform gets 0 and fails its test,
    // instead of passing by luck.
    m.vehicle_transform.x = 0.0f;
    m.vehicle_transform.y = 0.0f;
    m.vehicle_transform.heading = 0.0f;
    m.vehicle_transform.z = 0.0f;
    return m;
}

// Control 0 means the vehicle is not ours. The spawn generation defaults to 1 because the store
// refuses an enter with 0.
inline Message vehicle_enter(std::uint64_t entity, std::uint64_t generation, std::uint64_t tick,
                             const VehicleState& s, std::uint64_t control = 0,
                             std::uint64_t model_key = 0, std::uint64_t spawn = 1) {
    Message m = with_vehicle(entity_message(MessageType::EntityEnter, entity, generation, tick), s);
    m.vehicle_control = control;
    m.vehicle_model_key = model_key;
    m.vehicle_spawn_generation = spawn;
    return m;
}

// Control is sent with each update, so leaving it at 0 takes a controlled vehicle away. A nonzero
// relocated value marks a jump by the server.
inline Message vehicle_update(std::uint64_t entity, std::uint64_t generation, std::uint64_t tick,
                              const VehicleState& s, std::uint64_t control = 0,
                              std::uint64_t relocated = 0) {
    Message m = with_vehicle(entity_message(MessageType::EntityUpdate, entity, generation, tick), s);
    m.vehicle_control = control;
    m.relocated = relocated;
    return m;
}

// World first, then serial: "2:1" is serial 1 in world 2.
inline std::string text(MarkerHandle h) {
    return std::to_string(h.world) + ":" + std::to_string(h.serial);
}

// Forwards to a MarkerAdapter and records every call the stores make.
class RecordingAdapter final : public Adapter {
public:
    // Gives the inner adapter the fake clock's time before each call that
    // reads it, as a driver gives it the time of its turn.
    explicit RecordingAdapter(bool limited = false) : inner(limited, false, false) {}

    // Public so that tests can set the drive speed, unload the world or look at markers without
    // leaving a trace in the log.
    MarkerAdapter inner;
    std::vector<std::string> calls;
    // When set, replaces the results of drive_vehicle and vehicle_condition.
    std::optional<std::optional<VehicleState>> drive_result;
    // Stays in force for any entity until changed or cleared.
    std::optional<VehicleCondition> condition_result;

    // Swapping with an empty list also clears the log, so the next take starts from here.
    std::vector<std::string> take_calls() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    PoseSample sample_pose() override {
        inner.set_time(fake_now);
        return inner.sample_pose();
    }
    AdapterInfo describe() const override { return inner.describe(); }
    void start() override {
        inner.set_time(fake_now);
        inner.start();
    }
    // The time is an argument here, so the inner adapter needs no clock update first.
    MotionInput motion_at(std::uint64_t ms) override { return inner.motion_at(ms); }
    MarkerHandle spawn_marker(const Pose& p) override {
        // Spawns are logged after the inner call because the handle is not known before it;
        // removals are logged first.
        MarkerHandle h = inner.spawn_marker(p);
        calls.push_back("spawn_marker " + text(h));
        return h;
    }
    // Passed on without a log entry, so expected lists do not depend on how many frames were
    // rendered.
    void move_marker(MarkerHandle h, const Pose& p) override { inner.move_marker(h, p); }
    void remove_marker(MarkerHandle h) override {
        calls.push_back("remove_marker " + text(h));
        inner.remove_marker(h);
    }
    void stop() override { inner.stop(); }
    void entity_retired(std::uint64_t entity, std::uint64_t generation) override {
        // Recorded but not passed on to the inner adapter, as are marker jumps and tags.
        calls.push_back("entity_retired " + std::to_string(entity) + " " + std::to_string(generation));
    }
    void marker_jumped(MarkerHandle h, std::uint64_t tick) override {
        calls.push_back("marker_jumped " + text(h) + " " + std::to_string(tick));
    }
    MarkerHandle spawn_entity_marker(std::uint64_t session, std::uint64_t entity, std::uint64_t generation,
                                     const Pose& p) override {
        MarkerHandle h = inner.spawn_entity_marker(session, entity, generation, p);
        calls.push_back("spawn_entity_marker " + std::to_string(entity) + " " + std::to_string(generation) +
                        " " + text(h));
        return h;
    }
    void tag_marker(MarkerHandle h, std::string_view tag, std::uint64_t player) override {
        // The view is copied into a string, so the entry does not depend on the caller's buffer.
        calls.push_back("tag_marker " + text(h) + " " + std::string(tag) + " " + std::to_string(player));
    }
    MarkerHandle spawn_vehicle(const VehicleIdentity& id, const VehicleState& s) override {
        MarkerHandle h = inner.spawn_vehicle(id, s);
        calls.push_back("spawn_vehicle " + std::to_string(id.entity) + " " + text(h));
        return h;
    }
    // Not logged either; tests read the resulting state from the inner adapter.
    void move_vehicle(MarkerHandle h, const VehicleState& s) override { inner.move_vehicle(h, s); }
    void remove_vehicle(MarkerHandle h) override {
        calls.push_back("remove_vehicle " + text(h));
        inner.remove_vehicle(h);
    }
    void set_vehicle_control(std::uint64_t entity, MarkerHandle h, bool controlled) override {
        calls.push_back("set_vehicle_control " + std::to_string(entity) + " " + text(h) + " " +
                        (controlled ? "1" : "0"));
        inner.set_vehicle_control(entity, h, controlled);
    }
    std::optional<VehicleState> drive_vehicle(std::uint64_t entity, MarkerHandle h,
                                              const VehicleState& latest) override {
        // An override returns before the inner adapter is touched, so its own drive does not
        // advance. Removing the outer optional may leave an empty one, which means no state.
        if (drive_result) return *drive_result;
        inner.set_time(fake_now);
        return inner.drive_vehicle(entity, h, latest);
    }
    void reset_vehicle_drive(std::uint64_t entity, MarkerHandle h, const VehicleState& s) override {
        // The state is not part of the entry; tests read it from the inner adapter's drives.
        calls.push_back("reset_vehicle_drive " + std::to_string(entity) + " " + text(h));
        // The time goes in ahead of the reset, so the restarted drive does not work with the time
        // of an earlier call.
        inner.set_time(fake_now);
        inner.reset_vehicle_drive(entity, h, s);
    }
    VehicleCondition vehicle_condition(std::uint64_t entity, MarkerHandle h) override {
        if (condition_result) return *condition_result;
        inner.set_time(fake_now);
        return inner.vehicle_condition(entity, h);
    }
    std::uint64_t world() const override { return inner.world(); }
    // The listener is attached to the inner adapter, so its world notices arrive directly and do
    // not appear in the log.
    void attach_listener(WorldListener& l) override { inner.attach_listener(l); }
    void detach_listener(const WorldListener& l) override { inner.detach_listener(l); }
};

} // namespace ravo::world_test
