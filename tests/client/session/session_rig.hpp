/*
 * Builds protocol messages with fixed ids and drives one ClientSession through its handshake
 * without a network. A test makes a welcome, passes it to join or activate, and feeds further
 * records with tick_with. Records are encoded and queued on the fake connection before the session
 * ticks at a time the test supplies, and what the session sent is read back decoded. The entity
 * builders copy session and frame from the welcome, so it has to be made first.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "tests/client/session/fake_adapter.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/fake_connection.hpp"

namespace ravo::test {

// The session is constructed with this time, so the times passed to tick count on from it; join
// and activate default to 10 ms later.
inline constexpr std::uint64_t start_ms = 10000;
inline constexpr std::uint64_t session_id = 77;
inline constexpr std::uint64_t own_entity = 9;
inline constexpr std::uint64_t own_player = 5;
inline constexpr std::uint64_t own_control = 3;
inline constexpr std::uint64_t frame_id = 4242;
inline constexpr std::uint64_t frame_epoch = 17;

inline constexpr std::uint64_t marker_bit = capability_bit(Capability::Marker);
inline constexpr std::uint64_t marker_and_jumps =
    capability_bits({Capability::Marker, Capability::Jumps});

// Leaves out the shared world frame and vehicles, which vehicle_offer below adds.
inline constexpr std::uint64_t login_offer =
    capability_offer(/*has_login=*/true, /*shared_world=*/false, /*vehicles=*/false);
inline constexpr std::uint64_t vehicle_offer =
    capability_offer(/*has_login=*/true, /*shared_world=*/true, /*vehicles=*/true);

inline Message make_message(MessageType type) {
    Message message;
    message.type = message_type_id(type);
    return message;
}

// A Welcome that grants exactly `granted`, with the frame when it is granted.
inline Message make_welcome(std::uint64_t granted) {
    Message welcome = make_message(MessageType::Welcome);
    welcome.protocol = 1;
    welcome.revision = 2;
    welcome.session = session_id;
    welcome.player = own_player;
    welcome.entity = own_entity;
    welcome.control = own_control;
    welcome.tick_rate = 20;
    welcome.capabilities = granted;
    // Without the frame capability these fields keep their defaults, and make_entity then copies
    // the defaults into its enter and update records.
    if (has_capability(granted, Capability::SharedWorldFrame)) {
        welcome.world_frame = frame_id;
        welcome.frame_epoch = frame_epoch;
        welcome.world_epoch = frame_epoch;
    }
    return welcome;
}

// An entity record of the test session, in the frame of `welcome`.
inline Message make_entity(MessageType type, std::uint64_t entity, std::uint64_t tick,
                           const Message& welcome) {
    Message message = make_message(type);
    message.session = welcome.session;
    message.entity = entity;
    message.generation = 1;
    message.tick = tick;
    message.pose = {1.0f, 2.0f, 90.0f, 0.0f};
    // Record types other than enter and update leave the frame fields at their defaults.
    if (type == MessageType::EntityEnter || type == MessageType::EntityUpdate) {
        message.world_frame = welcome.world_frame;
        message.frame_epoch = welcome.frame_epoch;
    }
    return message;
}

// Pass own_control as `control` to give the vehicle the same control value that make_welcome gives
// the session.
inline Message make_vehicle_enter(std::uint64_t entity, std::uint64_t tick, const Message& welcome,
                                  std::uint64_t control = 0) {
    Message message = make_entity(MessageType::EntityEnter, entity, tick, welcome);
    message.has_vehicle_transform = true;
    message.vehicle_spawn_generation = 1;
    message.vehicle_model_key = 0xABC;
    message.vehicle_control = control;
    return message;
}

inline Message make_session_record(MessageType type, std::uint64_t session = session_id) {
    Message message = make_message(type);
    message.session = session;
    return message;
}

// One session over a fake connection, endpoint and adapter.
struct SessionRig {
    explicit SessionRig(std::uint64_t offer = 0, std::uint64_t adapter_capabilities = marker_bit,
                        std::string profile = "headless")
        : adapter(adapter_capabilities),
          session(adapter, endpoint, connection, start_ms, offer, 200, std::move(profile)) {}

    // Only queues the record; the session gets its chance to act on it at the next tick.
    void deliver(const Message& message) { connection.deliver(encode_record(message)); }
    void tick(std::uint64_t now) { session.tick(now); }
    void tick_with(const Message& message, std::uint64_t now) {
        deliver(message);
        session.tick(now);
    }

    // Accepts `welcome` and runs an empty baseline; ends awaiting activation.
    void join(const Message& welcome, std::uint64_t now = start_ms + 10) {
        tick_with(welcome, now);
        // Takes the id from the welcome rather than the constant, so a test may change it there
        // and the rest of the handshake still matches.
        Message end = make_session_record(MessageType::BaselineEnd, welcome.session);
        end.tick = 100;
        tick_with(end, now);
    }
    // Joins and activates; ends active.
    void activate(const Message& welcome, std::uint64_t now = start_ms + 10) {
        join(welcome, now);
        tick_with(make_session_record(MessageType::SessionActive, welcome.session), now);
    }

    Message sent(std::size_t index) const { return decode_record(connection.sent().at(index)); }
    // Needs at least one sent record, since back() on an empty list is undefined; sent() throws
    // std::out_of_range for a bad index.
    Message last_sent() const { return decode_record(connection.sent().back()); }
    std::size_t sent_count() const { return connection.sent().size(); }

    FakeAdapter adapter;
    FakeEndpoint endpoint;
    FakeConnection connection;
    // Declared last because it is built from the three members above and must be destroyed before
    // them.
    ClientSession session;
};

} // namespace ravo::test
