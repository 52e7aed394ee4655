// The server's side of the session protocol: the first record of a
// connection (Hello or StatusQuery), the join, the baseline acknowledgement,
// the client's states, login and commands, and leaving.

#include <cmath>
#include <stdexcept>

#include "shared/platform/clock.hpp"
#include "shared/protocol/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "server/capability.hpp"
#include "server/random_source.hpp"
#include "server/server.hpp"

namespace ravo::server {
namespace {

// A single NaN or infinity would spread through arithmetic done on the input, so all four
// components must be finite.
bool finite_input(const MotionInput& input) {
    return std::isfinite(input.move_x) && std::isfinite(input.move_y) &&
           std::isfinite(input.heading) && std::isfinite(input.z);
}

void expect_session(const Peer& peer, const Message& message) {
    if (message.session != peer.session) {
        throw ProtocolError("wrong session");
    }
}

// The switch has no default label, so a compiler can warn when a new PeerPhase lacks a name here.
const char* phase_name(PeerPhase phase) {
    switch (phase) {
    case PeerPhase::awaiting_hello: return "hello";
    case PeerPhase::awaiting_join: return "join";
    case PeerPhase::awaiting_ack: return "baseline";
    case PeerPhase::active: return "active";
    case PeerPhase::closing: return "closing";
    }
    return "";
}

} // namespace

// Takes one record through the rate limit, the decoder and the peer's phase. Before the session is
// active, each phase accepts only the record types that belong to it; afterwards the type picks
// the handler. On return the peer may be doomed or closing.
void Server::handle_record(Peer& peer, const std::string& payload, std::uint64_t now) {
    peer.last_record_ms = now;
    // The window is fixed, not sliding: if it opened at 5000, a record at 5999 still counts in it,
    // and one at 6000 opens the next.
    if (now - peer.window_start_ms >= 1000) {
        peer.window_start_ms = now;
        peer.window_records = 0;
    }
    // Counting comes before decoding, so malformed records use up the allowance too and nothing
    // past the limit is decoded.
    if (++peer.window_records > record_rate_limit) {
        throw ProtocolError("record rate limit exceeded");
    }
    const Message message = decode_record(payload);
    const auto type = static_cast<MessageType>(message.type);
    switch (peer.phase) {
    case PeerPhase::awaiting_hello:
        on_first_record(peer, message, now);
        return;
    case PeerPhase::awaiting_join:
        if (type != MessageType::Join) {
            throw ProtocolError("expected Join");
        }
        on_join(peer, message);
        return;
    case PeerPhase::awaiting_ack:
        if (type != MessageType::BaselineAck) {
            throw ProtocolError("expected BaselineAck");
        }
        on_baseline_ack(peer, message);
        return;
    case PeerPhase::active:
        break;
    // The final record is already queued, so what the client still sends gets no answer.
    case PeerPhase::closing:
        return;
    }
    switch (type) {
    case MessageType::ClientState:
        on_client_state(peer, message, now);
        return;
    case MessageType::Login:
        on_login(peer, message);
        return;
    case MessageType::Command:
        on_command(peer, message);
        return;
    case MessageType::Leave:
        expect_session(peer, message);
        depart(peer, "leave");
        return;
    case MessageType::VoiceCapture:
        throw ProtocolError("unnegotiated voice");
    case MessageType::ContentRequest:
        throw ProtocolError("unnegotiated content");
    default:
        throw ProtocolError("unexpected client record");
    }
}

void Server::on_first_record(Peer& peer, const Message& message, std::uint64_t now) {
    switch (static_cast<MessageType>(message.type)) {
    case MessageType::Hello:
        on_hello(peer, message, now);
        return;
    case MessageType::StatusQuery:
        on_status_query(peer, message, now);
        return;
    default:
        throw ProtocolError("expected Hello or StatusQuery");
    }
}

// The order matters: decide first, so that a refusal has nothing to undo, then draw the numbers,
// add the avatar and send the Welcome. The player count is taken before this peer is in the world,
// so it does not include the newcomer.
void Server::on_hello(Peer& peer, const Message& hello, std::uint64_t now) {
    const bool secure = peer.connection->secure();
    const HelloDecision decision = decide_hello(hello, policy_, secure, player_count());
    if (!decision.accepted) {
        reject(peer, decision.reason, decision.detail, now);
        return;
    }
    peer.session = random_nonzero_u64();
    peer.control = random_nonzero_u64();
    peer.granted = decision.granted;
    peer.profile = hello.compatibility;
    peer.record.connection = peer.id;
    peer.record.player = ++next_player_;
    peer.record.secure = secure;
    peer.record.name = "guest-" + std::to_string(peer.record.player);
    // With world readiness granted the avatar is shown to others only once
    // the client reports its first state from a loaded world.
    const bool shown = !has_capability(peer.granted, Capability::WorldReadiness);
    peer.record.entity = world_.add_avatar(peer.record.player, peer.record.name, shown);
    // Set before the Welcome is sent: if that send fails, drop() calls leave_world(), which
    // removes the avatar only when this flag is set.
    peer.in_world = true;

    SessionIds ids;
    ids.session = peer.session;
    ids.player = peer.record.player;
    ids.entity = peer.record.entity;
    ids.control = peer.control;
    ids.world_epoch = world_.epoch();
    ids.world_frame = world_.frame();
    ids.tick_rate = options_.tick_rate;
    // On failure send() has already dropped the peer, so neither the phase change nor a "joined"
    // line may follow.
    if (!send(peer, make_welcome(hello, decision, ids))) {
        return;
    }
    peer.phase = PeerPhase::awaiting_join;
    EventLine line("joined");
    line.number("connection", peer.id)
        .text("address", peer.address)
        .number("session", peer.session)
        .number("player", peer.record.player)
        .number("entity", peer.record.entity)
        .flag("secure", secure)
        .number("capabilities", peer.granted)
        .text("profile", peer.profile);
    events_.write(line, peer.host);
}

// TLS is checked before the limiter, so a query refused for lacking it uses none of the host's
// allowance. No avatar is made, so the asker is not in the count it receives. After the reply the
// connection only lingers; it takes no second query.
void Server::on_status_query(Peer& peer, const Message& query, std::uint64_t now) {
    if (options_.require_tls && !peer.connection->secure()) {
        reject(peer, RejectReason::TlsRequired, "", now);
        return;
    }
    if (!status_limiter_.admit(peer.host, now)) {
        reject(peer, RejectReason::RateLimited, "rate limited", now);
        return;
    }
    Message reply;
    reply.type = message_type_id(MessageType::StatusReply);
    reply.request = query.request;
    reply.players = player_count();
    reply.capacity = options_.capacity;
    reply.text = status_text("ravo-server", options_.tick_rate, now - start_ms_);
    if (!send(peer, reply)) {
        return;
    }
    EventLine line("status");
    line.number("connection", peer.id)
        .text("address", peer.address)
        .flag("secure", peer.connection->secure());
    events_.write(line, peer.host);
    linger(peer, now);
}

void Server::on_join(Peer& peer, const Message& join) {
    expect_session(peer, join);
    send_baseline(peer);
    peer.phase = PeerPhase::awaiting_ack;
}

void Server::on_baseline_ack(Peer& peer, const Message& ack) {
    expect_session(peer, ack);
    if (ack.tick != peer.baseline_tick) {
        throw ProtocolError("BaselineAck for another baseline");
    }
    Message active;
    active.type = message_type_id(MessageType::SessionActive);
    active.session = peer.session;
    // The phase changes only after SessionActive is queued, so a Notice, which goes to active
    // peers alone, cannot get ahead of it.
    if (send(peer, active)) {
        peer.phase = PeerPhase::active;
    }
}

// One record type carries two kinds of state, told apart by the entity: the peer's own avatar, or
// otherwise a vehicle, which needs a vehicle transform. The frame and capability checks cover both
// and come before the world is changed.
void Server::on_client_state(Peer& peer, const Message& state, std::uint64_t now) {
    expect_session(peer, state);
    const bool shared = has_capability(peer.granted, Capability::SharedWorldFrame);
    // A client without the shared frame must send zero in both fields; one with it must match the
    // world's current frame and epoch.
    const std::uint64_t frame = shared ? world_.frame() : 0;
    const std::uint64_t epoch = shared ? world_.epoch() : 0;
    if (state.world_frame != frame || state.frame_epoch != epoch) {
        throw ProtocolError("state belongs to another world frame");
    }
    if (state.jump != 0 && !has_capability(peer.granted, Capability::Jumps)) {
        throw ProtocolError("unnegotiated jump");
    }
    if (state.has_vehicle_transform && !has_capability(peer.granted, Capability::Vehicles)) {
        throw ProtocolError("unnegotiated vehicle");
    }
    if (state.entity == peer.record.entity) {
        // The avatar's token is set once, in on_hello(), so a mismatch here cannot be a late
        // record from an earlier holder, as it can for a vehicle.
        if (state.control != peer.control) {
            throw ProtocolError("invalid control token");
        }
        if (state.has_vehicle_transform) {
            throw ProtocolError("vehicle state for an avatar");
        }
        if (!finite_input(state.input)) {
            throw ProtocolError("invalid motion input");
        }
        world_.set_avatar_input(peer.record.entity, state.sequence, state.input, state.jump != 0, now);
        // The flag limits show() to the first accepted state, and that state's input is already
        // stored by then.
        if (!peer.ready) {
            peer.ready = true;
            world_.show(peer.record.entity);
        }
        return;
    }
    if (!state.has_vehicle_transform) {
        throw ProtocolError("state for another entity");
    }
    // A vehicle state with a token that is no longer current (control just
    // changed hands) is stale, not malformed: it is ignored.
    world_.set_vehicle_state(state.entity, state.control, state.sequence, state.vehicle_transform,
                             state.relocated != 0, now);
}

void Server::on_login(Peer& peer, const Message& login) {
    if (!has_capability(peer.granted, Capability::Gameplay)) {
        throw ProtocolError("unnegotiated gameplay");
    }
    expect_session(peer, login);
    // The account logged below is read from the record after this call. The result goes out
    // whether or not the login succeeded, with request 0 because no request number is taken from a
    // Login.
    const CommandReply reply = gameplay_.login(peer.record, login.text, players());
    Message result;
    result.type = message_type_id(MessageType::Result);
    result.session = peer.session;
    result.request = 0;
    result.failure = reply.failure;
    result.text = reply.text;
    send(peer, result);
    EventLine line("login");
    line.number("connection", peer.id)
        .number("player", peer.record.player)
        .flag("ok", reply.failure == 0)
        .number("failure", reply.failure)
        .text("account", peer.record.account);
    events_.write(line);
}

// The sender gets its Result, under its own request number, before any Notice the command causes;
// the log line comes last.
void Server::on_command(Peer& peer, const Message& command) {
    if (!has_capability(peer.granted, Capability::Gameplay)) {
        throw ProtocolError("unnegotiated gameplay");
    }
    expect_session(peer, command);
    const CommandReply reply = gameplay_.command(peer.record, command.text, players());
    Message result;
    result.type = message_type_id(MessageType::Result);
    result.session = peer.session;
    result.request = command.request;
    result.failure = reply.failure;
    result.text = reply.text;
    send(peer, result);
    if (!reply.notice.empty()) {
        Message notice;
        notice.type = message_type_id(MessageType::Notice);
        notice.text = reply.notice;
        // A failed send can doom a peer in the middle of this loop, so dooming must leave peers_
        // itself unchanged until the loop is over. The sender gets the notice too if it qualifies,
        // and one message is reused with only the session replaced.
        for (auto& [id, other] : peers_) {
            if (!other->doomed && other->phase == PeerPhase::active &&
                has_capability(other->granted, Capability::Gameplay)) {
                notice.session = other->session;
                send(*other, notice);
            }
        }
    }
    log_reply(peer, reply, command.text);
}

// A reply with an empty event name leaves no line. The command's own text is logged only for
// "vehicle_report".
void Server::log_reply(const Peer& peer, const CommandReply& reply, const std::string& text) {
    if (reply.event.empty()) {
        return;
    }
    EventLine line(reply.event);
    line.number("connection", peer.id)
        .number("player", peer.record.player)
        .number("entity", reply.entity)
        .text("action", reply.action);
    if (reply.event == "vehicle_report") {
        line.text("text", text);
    }
    events_.write(line);
}

// False means that the peer was already doomed or has just been ended by drop(), so a caller
// should do no more for it. No reason is passed to drop(), because a Reject would have to go into
// the same full queue.
bool Server::send(Peer& peer, const Message& message, std::uint64_t key) {
    if (peer.doomed) {
        return false;
    }
    touch(peer);
    try {
        peer.connection->send(encode_record(message), key);
        return true;
    } catch (const std::runtime_error& error) {
        // "output queue full": the client does not read fast enough.
        drop(peer, error.what(), std::nullopt, now_ms());
        return false;
    }
}

// This does not call leave_world(), so it suits only a peer without an avatar, as in on_hello()
// before the avatar is added and in on_status_query(). Lingering starts only if the Reject was
// queued; otherwise send() has already ended the peer.
void Server::reject(Peer& peer, RejectReason reason, const std::string& detail, std::uint64_t now) {
    EventLine line("rejected");
    line.number("connection", peer.id)
        .text("address", peer.address)
        .number("reason", reject_reason_id(reason))
        .text("detail", detail);
    events_.write(line, peer.host);
    if (send(peer, make_reject(reason, detail))) {
        linger(peer, now);
    }
}

// Ends a connection after an error. With a reason the client gets a Reject and the grace time to
// read it; without one, or if queuing fails, the peer is doomed at once.
void Server::drop(Peer& peer, const std::string& error, std::optional<RejectReason> reason,
                  std::uint64_t now) {
    if (peer.doomed) {
        return;
    }
    if (peer.phase == PeerPhase::closing) {
        doom(peer);  // already told and reported: just end it
        return;
    }
    EventLine line("dropped");
    line.number("connection", peer.id)
        .text("address", peer.address)
        .number("player", peer.record.player)
        .text("phase", phase_name(peer.phase))
        .text("error", error);
    events_.write(line, peer.host);
    // Done before the Reject, so the player leaves the world and the player count now, not when
    // the grace time ends.
    leave_world(peer);
    // Tell the client why, when the connection can still carry a record.
    if (reason) {
        touch(peer);
        // Goes straight to the connection because send() would call drop() again on failure.
        try {
            peer.connection->send(encode_record(make_reject(*reason, error)));
            linger(peer, now);
            return;
        } catch (const std::runtime_error&) {
        }
    }
    doom(peer);
}

// The orderly end, without a Reject or grace time. The check at the top keeps a peer that is
// already doomed from being reported again.
void Server::depart(Peer& peer, const std::string& reason) {
    if (peer.doomed) {
        return;
    }
    EventLine line("left");
    line.number("connection", peer.id)
        .text("address", peer.address)
        .number("player", peer.record.player)
        .text("reason", reason);
    events_.write(line, peer.host);
    leave_world(peer);
    doom(peer);
}

// Undoes the avatar part of on_hello(). Because of in_world, a second call or a peer that never
// had an avatar changes nothing.
void Server::leave_world(Peer& peer) {
    if (!peer.in_world) {
        return;
    }
    peer.in_world = false;
    world_.release_all(peer.record.player);
    world_.remove(peer.record.entity);
    peer.synced = false;
}

// Once the phase is closing, handle_record() ignores further records and drop() ends the peer
// without a second report. Log the old phase before calling this, as drop() does.
void Server::linger(Peer& peer, std::uint64_t now) {
    peer.phase = PeerPhase::closing;
    peer.synced = false;
    peer.close_deadline_ms = now + closing_grace_ms;
}

// The list points into the peers' own records, so it must not outlive them; callers build a new
// one for each login or command.
PlayerList Server::players() const {
    PlayerList list;
    for (const auto& [id, peer] : peers_) {
        if (peer->in_world && !peer->doomed) {
            list.push_back(&peer->record);
        }
    }
    return list;
}

// Uses the same test as players(), so both agree. A player counts from its Hello on, before the
// session is active.
std::size_t Server::player_count() const {
    std::size_t count = 0;
    for (const auto& [id, peer] : peers_) {
        if (peer->in_world && !peer->doomed) {
            ++count;
        }
    }
    return count;
}

} // namespace ravo::server
