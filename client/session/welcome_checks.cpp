/*
 * Checks the server's Welcome against the Hello and, if it fits, prepares the session for the
 * baseline. The work has three stages: test the message, build the stores and queue the Join, then
 * replace the members. The stored Welcome is what later records and requests are checked against.
 */
#include <memory>
#include <stdexcept>
#include <utility>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/version.hpp"

namespace ravo {

namespace {

[[noreturn]] void invalid_selection() {
    throw std::runtime_error("invalid selection");
}

[[noreturn]] void frame_unavailable() {
    throw std::runtime_error("shared world frame unavailable or inconsistent");
}

} // namespace

// The first answer to the Hello must be a Welcome that fits the offer. The
// tests run in a fixed order; the first that fails decides the message, and
// nothing of the session changes.
void ClientSession::accept_welcome(const Message& message) {
    const std::uint64_t offered = hello_.capabilities;
    const std::uint64_t granted = message.capabilities;

    if (message.type != message_type_id(MessageType::Welcome)) {
        invalid_selection();
    }
    // Comes before the protocol and revision tests, so a server without gameplay gets this
    // specific message even when those would fail too.
    if (has_capability(offered, Capability::Gameplay) &&
        !has_capability(granted, Capability::Gameplay)) {
        throw std::runtime_error("server does not offer gameplay (start it with --data)");
    }
    if (message.protocol != protocol_id) {
        invalid_selection();
    }
    // The server may choose the offered revision or a lower one, never a higher one.
    if (message.revision > hello_.revision) {
        invalid_selection();
    }
    if (message.session == 0 || message.entity == 0) {
        invalid_selection();
    }
    if (message.tick_rate < min_tick_rate || message.tick_rate > max_tick_rate) {
        invalid_selection();
    }
    // Finds bits granted without being offered: offered 0110 and granted 1110 leave 1000, which
    // fails. Granting fewer than offered passes this test.
    if ((granted & ~offered) != 0) {
        invalid_selection();
    }
    if (message.echo != hello_.echo) {
        invalid_selection();
    }
    const bool frame_granted = has_capability(granted, Capability::SharedWorldFrame);
    // The grant and a nonzero frame number must come together; either one without the other fails.
    if (frame_granted != (message.world_frame != 0)) {
        frame_unavailable();
    }
    if (frame_granted &&
        (message.revision < shared_world_frame_revision || message.world_epoch != message.frame_epoch)) {
        frame_unavailable();
    }
    // An offered shared frame is mandatory, whereas a server may decline Vehicles and the session
    // simply has no vehicle store.
    if (has_capability(offered, Capability::SharedWorldFrame) && !frame_granted) {
        frame_unavailable();
    }

    // Build everything first so that a failure leaves the session as it was.
    auto replicas = std::make_unique<Replicas>(adapter_, message.session, replicas_rendered_);
    std::unique_ptr<VehicleStore> vehicles;
    if (has_capability(granted, Capability::Vehicles)) {
        vehicles = std::make_unique<VehicleStore>(adapter_, message.session,
                                                  static_cast<std::uint32_t>(message.tick_rate));
    }
    Message join;
    join.type = message_type_id(MessageType::Join);
    join.session = message.session;
    // Queued while the members are still unchanged, so an exception from here does not leave a
    // half-accepted Welcome behind.
    queue(join);

    welcome_ = message;
    replicas_ = std::move(replicas);
    vehicles_store_ = std::move(vehicles);
    render_clock_.set_tick_rate(static_cast<std::uint32_t>(message.tick_rate));
    state_ = SessionState::AwaitingBaseline;
}

} // namespace ravo
