// The server's side of the session protocol for one connection: the first
// record (Hello or StatusQuery), the join, the baseline acknowledgement, the
// client's states, login and commands. How a connection ends is in
// peer_session_endings.cpp, its limits are its SessionLimits', the view
// sent to the client is its ViewSync's.

#include "server/session/peer_session.hpp"

#include <cmath>
#include <stdexcept>

#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "server/ops/capability.hpp"
#include "server/world/entity_records.hpp"
#include "server/session/peer_event.hpp"
#include "shared/protocol/message/reject_reason.hpp"

namespace ravo::server {
namespace {

bool finite_input(const MotionInput& input) {
    return std::isfinite(input.move_x) && std::isfinite(input.move_y) &&
           std::isfinite(input.heading) && std::isfinite(input.z);
}

} // namespace

PeerSession::PeerSession(SessionServices& services, std::uint64_t connection, std::string address,
                         std::string host, std::uint64_t now)
    : services_(services),
      connection_(connection),
      address_(std::move(address)),
      host_(std::move(host)),
      limits_(services.limits, now),
      view_(services.selector, services.view_records) {}

// The roster holds plain pointers to this session and to its record_, so both must be out of it
// before the memory goes. After an earlier ending this does nothing, since leave_world returns at
// once when in_world_ is false.
PeerSession::~PeerSession() {
    leave_world();
}

std::size_t PeerSession::frame_limit() const {
    return any_record_ ? max_record_size : services_.limits.first_frame_bytes;
}

void PeerSession::receive(std::string_view record, std::uint64_t now) {
    if (phase_ == PeerPhase::closed) {
        return;
    }
    // Noted even while closing: check_limits keeps a turned-away connection open until this is
    // true or the grace time is over, so returning first would make it wait out the full grace
    // time.
    any_record_ = true;
    if (phase_ == PeerPhase::closing) {
        return;  // a final record is on its way; nothing more is read
    }
    // The two handlers end the session differently. A ProtocolError comes with a reason, so drop
    // queues a Reject and lingers until it is written; any other runtime_error has none, so drop
    // closes at once and clears what was queued. The handlers of single records can therefore
    // simply throw.
    try {
        if (!limits_.record_arrived(now)) {
            throw ProtocolError("record rate limit exceeded");
        }
        decode_record(record, incoming_);
        handle(incoming_, now);
    } catch (const ProtocolError& error) {
        drop(error.what(), RejectReason::ProtocolViolation, now);
    } catch (const std::runtime_error& error) {
        drop(error.what(), std::nullopt, now);
    }
}

void PeerSession::handle(const Message& message, std::uint64_t now) {
    const auto type = static_cast<MessageType>(message.type);
    switch (phase_) {
    case PeerPhase::awaiting_hello:
        on_first_record(message, now);
        return;
    case PeerPhase::awaiting_join:
        if (type != MessageType::Join) {
            throw ProtocolError("expected Join");
        }
        on_join(message);
        return;
    case PeerPhase::awaiting_ack:
        if (type != MessageType::BaselineAck) {
            throw ProtocolError("expected BaselineAck");
        }
        on_baseline_ack(message, now);
        return;
    case PeerPhase::active:
        break;
    case PeerPhase::closing:
    case PeerPhase::closed:
        return;
    }
    switch (type) {
    case MessageType::ClientState:
        on_client_state(message, now);
        return;
    case MessageType::Login:
        on_login(message);
        return;
    case MessageType::Command:
        on_command(message);
        return;
    case MessageType::Leave:
        // The session is checked first, so a Leave naming another session is a protocol error and
        // not a departure. depart closes at once, which discards any records still in outgoing_.
        expect_session(message);
        depart("leave");
        return;
    case MessageType::VoiceCapture:
        throw ProtocolError("unnegotiated voice");
    case MessageType::ContentRequest:
        throw ProtocolError("unnegotiated content");
    default:
        throw ProtocolError("unexpected client record");
    }
}

void PeerSession::on_first_record(const Message& message, std::uint64_t now) {
    switch (static_cast<MessageType>(message.type)) {
    case MessageType::Hello:
        on_hello(message, now);
        return;
    case MessageType::StatusQuery:
        on_status_query(message, now);
        return;
    default:
        throw ProtocolError("expected Hello or StatusQuery");
    }
}

// Both refusals come before the ids are drawn and the avatar is added, so a rejected Hello leaves
// nothing in the world to undo. The room check here reserves no place: several connections can
// pass it for the last one, and on_baseline_ack asks again.
void PeerSession::on_hello(const Message& hello, std::uint64_t now) {
    World& world = services_.world;
    const HelloDecision decision = decide_hello(hello, services_.policy, secure_, services_.roster.size());
    if (!decision.accepted) {
        reject(decision.reason, decision.detail, now);
        return;
    }
    if (const char* full = no_room()) {
        reject(RejectReason::ServerFull, full, now);
        return;
    }
    session_ = services_.random();
    control_ = services_.random();
    granted_ = decision.granted;
    profile_ = hello.compatibility;
    record_.connection = connection_;
    record_.player = services_.players.next();
    record_.secure = secure_;
    record_.name = "guest-" + std::to_string(record_.player);
    // With world readiness granted the avatar is shown to others only once
    // the client reports its first state from a loaded world.
    const bool shown = !has_capability(granted_, Capability::WorldReadiness);
    record_.entity = world.add_avatar(record_.player, record_.name, shown);
    // Set as soon as the avatar exists, because leave_world does its clean-up only when this is
    // true; from here any ending, even an exception while the Welcome is built, removes the avatar
    // again.
    in_world_ = true;

    SessionIds ids;
    ids.session = session_;
    ids.player = record_.player;
    ids.entity = record_.entity;
    ids.control = control_;
    ids.world_epoch = world.epoch();
    ids.world_frame = world.frame();
    ids.tick_rate = services_.tick_rate;
    send(make_welcome(hello, decision, ids));
    phase_ = PeerPhase::awaiting_join;
    EventLine line = peer_event("joined", connection_, address_);
    line.number("session", session_)
        .number("player", record_.player)
        .number("entity", record_.entity)
        .flag("secure", secure_)
        .number("capabilities", granted_)
        .text("profile", profile_);
    services_.events.write(line, host_, EventKind::connection);
}

void PeerSession::on_status_query(const Message& query, std::uint64_t now) {
    if (services_.policy.require_tls && !secure_) {
        reject(RejectReason::TlsRequired, "", now);
        return;
    }
    if (!services_.status_limiter.admit(host_, now)) {
        reject(RejectReason::RateLimited, "rate limited", now);
        return;
    }
    Message reply;
    reply.type = message_type_id(MessageType::StatusReply);
    reply.request = query.request;
    reply.players = services_.roster.size();
    reply.capacity = services_.policy.capacity;
    reply.text = status_text("ravo-server", services_.tick_rate, now - services_.start_ms);
    send(reply);
    EventLine line = peer_event("status", connection_, address_);
    line.flag("secure", secure_);
    services_.events.write(line, host_, EventKind::status);
    // The reply stays queued because linger, unlike close, keeps outgoing_; the phase becomes
    // closing, so a second query on this connection is not answered.
    ending_ = Ending{"answered", std::nullopt, ""};
    linger(now);
}

void PeerSession::on_join(const Message& join) {
    expect_session(join);
    send_baseline();
    phase_ = PeerPhase::awaiting_ack;
}

// A player counts against the capacity and its address's share from here
// on: sessions that say Hello and go no further hold no player's place.
const char* PeerSession::no_room() const {
    // The roster does not yet hold the asking session, so a count equal to the limit already means
    // no place: with a capacity of 32, a roster of 31 lets one more in and a roster of 32 does
    // not.
    if (services_.roster.size() >= services_.policy.capacity) {
        return "server full";
    }
    if (services_.roster.from_host(host_) >= services_.limits.players_per_address) {
        return "too many players from this address";
    }
    return nullptr;
}

void PeerSession::on_baseline_ack(const Message& ack, std::uint64_t now) {
    expect_session(ack);
    // baseline_tick_ is the tick that send_baseline put in BaselineEnd: after a baseline of tick
    // 500, only an ack of 500 is accepted, while 499 or 501 drops the session.
    if (ack.tick != baseline_tick_) {
        throw ProtocolError("BaselineAck for another baseline");
    }
    if (const char* full = no_room()) {
        reject(RejectReason::ServerFull, full, now);  // filled up by others while this one joined
        return;
    }
    // The roster keeps the address of record_, not a copy, so later changes to it show in the
    // player list handed to logins and commands.
    services_.roster.add(*this, connection_, host_, record_);
    joined_ = true;
    Message active;
    active.type = message_type_id(MessageType::SessionActive);
    active.session = session_;
    send(active);
    phase_ = PeerPhase::active;
}

void PeerSession::on_client_state(const Message& state, std::uint64_t now) {
    World& world = services_.world;
    expect_session(state);
    // Without the shared world frame the client must send 0 for both numbers; with it, both must
    // equal the world's current ones, so a state still carrying an earlier epoch ends the session.
    const bool shared = has_capability(granted_, Capability::SharedWorldFrame);
    const std::uint64_t frame = shared ? world.frame() : 0;
    const std::uint64_t epoch = shared ? world.epoch() : 0;
    if (state.world_frame != frame || state.frame_epoch != epoch) {
        throw ProtocolError("state belongs to another world frame");
    }
    if (state.jump != 0 && !has_capability(granted_, Capability::Jumps)) {
        throw ProtocolError("unnegotiated jump");
    }
    if (state.has_vehicle_transform && !has_capability(granted_, Capability::Vehicles)) {
        throw ProtocolError("unnegotiated vehicle");
    }
    // The session's own avatar is moved by motion input; a state for another entity must come with
    // a vehicle transform. A wrong token is an error only for the avatar, whose control_ stays the
    // same for the whole session.
    if (state.entity == record_.entity) {
        if (state.control != control_) {
            throw ProtocolError("invalid control token");
        }
        if (state.has_vehicle_transform) {
            throw ProtocolError("vehicle state for an avatar");
        }
        if (!finite_input(state.input)) {
            throw ProtocolError("invalid motion input");
        }
        world.set_avatar_input(record_.entity, state.sequence, state.input, state.jump != 0, now);
        // The first valid state marks the client as ready and shows its avatar, which on_hello
        // kept hidden if world readiness was granted. The input is set beforehand, so the avatar
        // is not shown without one.
        if (!ready_) {
            ready_ = true;
            world.show(record_.entity);
        }
        return;
    }
    if (!state.has_vehicle_transform) {
        throw ProtocolError("state for another entity");
    }
    // A vehicle state with a token that is no longer current (control just
    // changed hands) is stale, not malformed: it is ignored.
    world.set_vehicle_state(state.entity, state.control, state.sequence, state.vehicle_transform,
                            state.relocated != 0, now);
}

// The result goes out under request 0, where a command's carries the client's own number. The
// event line holds the account and the outcome but not the login text.
void PeerSession::on_login(const Message& login) {
    expect_gameplay(login);
    const CommandReply reply = services_.gameplay.login(record_, login.text, services_.roster.players());
    send_result(0, reply);
    EventLine line("login");
    line.number("connection", connection_)
        .number("player", record_.player)
        .flag("ok", reply.failure == 0)
        .number("failure", reply.failure)
        .text("account", record_.account);
    services_.events.write(line, host_, EventKind::login);
}

void PeerSession::on_command(const Message& command) {
    expect_gameplay(command);
    const CommandReply reply = services_.gameplay.command(record_, command.text, services_.roster.players());
    send_result(command.request, reply);
    // The sender's Result is queued before the notices, so it comes first in its own outgoing
    // records. The loop goes over every session in the roster, this one included; notice only
    // appends to a session's queue and leaves the roster unchanged while it is being walked.
    if (!reply.notice.empty()) {
        for (PeerSession* other : services_.roster.sessions()) {
            other->notice(reply.notice);
        }
        told_others_ = true;
    }
    log_reply(reply, command.text);
}

void PeerSession::expect_gameplay(const Message& message) const {
    if (!has_capability(granted_, Capability::Gameplay)) {
        throw ProtocolError("unnegotiated gameplay");
    }
    expect_session(message);
}

void PeerSession::expect_session(const Message& message) const {
    if (message.session != session_) {
        throw ProtocolError("wrong session");
    }
}

void PeerSession::send_result(std::uint64_t request, const CommandReply& reply) {
    Message result;
    result.type = message_type_id(MessageType::Result);
    result.session = session_;
    result.request = request;
    result.failure = reply.failure;
    result.text = reply.text;
    send(result);
}

void PeerSession::notice(std::string_view text) {
    if (phase_ != PeerPhase::active || !has_capability(granted_, Capability::Gameplay)) {
        return;
    }
    Message notice;
    notice.type = message_type_id(MessageType::Notice);
    notice.session = session_;
    notice.text = text;
    send(notice);
}

void PeerSession::log_reply(const CommandReply& reply, const std::string& text) {
    if (reply.event.empty()) {
        return;
    }
    EventLine line(reply.event);
    line.number("connection", connection_)
        .number("player", record_.player)
        .number("entity", reply.entity)
        .text("action", reply.action);
    if (reply.event == "vehicle_report") {
        line.text("text", text);
    }
    services_.events.write(line, host_, EventKind::command);
}

// The empty middle field marks the record as unshared, and send_records then moves its payload to
// the connection.
void PeerSession::send(const Message& message, std::uint64_t key) {
    outgoing_.push_back(OutgoingRecord{encode_record(message), {}, key});
    limits_.queued();
}

// The client's picture of the world is view_'s to keep; the session says
// whom it is for and closes the baseline.

RecordAudience PeerSession::audience() const {
    RecordAudience audience;
    audience.session = session_;
    audience.granted = granted_;
    audience.player = record_.player;
    if (has_capability(granted_, Capability::SharedWorldFrame)) {
        audience.world_frame = services_.world.frame();
        audience.frame_epoch = services_.world.epoch();
    }
    return audience;
}

Viewer PeerSession::viewer() const {
    Viewer viewer;
    viewer.entity = record_.entity;
    viewer.player = record_.player;
    viewer.vehicles = has_capability(granted_, Capability::Vehicles);
    viewer.audience = audience();
    return viewer;
}

// The tick is read once and used for both BaselineEnd and baseline_tick_, so the ack has a single
// value to match. The entities are queued first and BaselineEnd after them; synced_ turns true
// last, which lets sync_view add live changes behind the baseline even before the ack.
void PeerSession::send_baseline() {
    const World& world = services_.world;
    view_.baseline(world, viewer(), max_baseline_entities, outgoing_);
    const std::uint64_t tick = world.tick();
    Message end;
    end.type = message_type_id(MessageType::BaselineEnd);
    end.session = session_;
    end.tick = tick;
    send(end);
    baseline_tick_ = tick;
    synced_ = true;
}

void PeerSession::sync_view() {
    // linger, close and leave_world clear synced_, so a session that is ending gets no more view
    // records, and one without a baseline gets none yet.
    if (!synced_) {
        return;
    }
    // view_ appends straight to outgoing_ without passing through send, so the limits have to be
    // told here.
    if (view_.sync(services_.world, viewer(), outgoing_) > 0) {
        limits_.queued();
    }
}

} // namespace ravo::server
