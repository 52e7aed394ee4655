// How one connection's session ends: turned away or displaced by
// admission, rejected, dropped (the peer broke the protocol, the transport
// failed, or a limit of its SessionLimits passed), left, or stopped with the
// server; and the closing that follows, with its grace time.

#include "server/session/peer_session.hpp"

#include "server/session/handshake.hpp"
#include "server/session/peer_event.hpp"

namespace ravo::server {
namespace {

const char* phase_name(PeerPhase phase) {
    switch (phase) {
    case PeerPhase::awaiting_hello: return "hello";
    case PeerPhase::awaiting_join: return "join";
    case PeerPhase::awaiting_ack: return "baseline";
    case PeerPhase::active: return "active";
    case PeerPhase::closing: return "closing";
    case PeerPhase::closed: return "closed";
    }
    return "";
}

} // namespace

void PeerSession::turn_away(std::uint64_t now) {
    turned_away_ = true;
    reject(RejectReason::ServerFull, "too many connections", now);
}

void PeerSession::displace(bool tell, std::uint64_t now) {
    turned_away_ = tell;
    drop("too many connections", tell ? std::optional(RejectReason::ServerFull) : std::nullopt, now);
}

void PeerSession::reject(RejectReason reason, const std::string& detail, std::uint64_t now) {
    EventLine line = rejected_event(connection_, address_, reason, detail);
    services_.events.write(line, host_, EventKind::failure);
    leave_world();
    send(make_reject(reason, detail));
    ending_ = Ending{"rejected", reason, detail};
    linger(now);
}

void PeerSession::fail(const std::string& error, std::optional<RejectReason> reason, std::uint64_t now) {
    drop(error, reason, now);
}

void PeerSession::drop(const std::string& error, std::optional<RejectReason> reason, std::uint64_t now) {
    if (phase_ == PeerPhase::closed) {
        return;
    }
    if (phase_ == PeerPhase::closing) {
        close();  // already told and reported: just end it
        return;
    }
    EventLine line = peer_event("dropped", connection_, address_);
    line.number("player", record_.player)
        .text("phase", phase_name(phase_))
        .text("error", error);
    services_.events.write(line, host_, EventKind::failure);
    leave_world();
    ending_ = Ending{"dropped", reason, error};
    // Tell the client why, when the connection can still carry a record.
    if (reason) {
        send(make_reject(*reason, error));
        linger(now);
        return;
    }
    close();
}

void PeerSession::depart(const std::string& reason) {
    if (phase_ == PeerPhase::closed) {
        return;
    }
    EventLine line = left_event(connection_, address_, record_.player, reason);
    services_.events.write(line, host_, EventKind::connection);
    leave_world();
    ending_ = Ending{"left", std::nullopt, reason};
    close();
}

void PeerSession::peer_closed(std::uint64_t now) {
    (void)now;
    if (phase_ == PeerPhase::closing) {
        close();
    } else {
        depart("closed");
    }
}

void PeerSession::leave_world() {
    if (!in_world_) {
        return;
    }
    in_world_ = false;
    joined_ = false;
    services_.roster.remove(*this, connection_, host_);
    services_.world.release_all(record_.player);
    services_.world.remove(record_.entity);
    synced_ = false;
}

void PeerSession::linger(std::uint64_t now) {
    phase_ = PeerPhase::closing;
    synced_ = false;
    limits_.closing(now);
}

void PeerSession::close() {
    phase_ = PeerPhase::closed;
    synced_ = false;
    outgoing_.clear();
}

void PeerSession::output_drained(bool drained, std::uint64_t now) {
    limits_.output_drained(drained, outgoing_.empty(), now);
}

void PeerSession::check_limits(std::uint64_t now) {
    if (phase_ == PeerPhase::closing) {
        // A peer that was turned away at once has probably sent its first
        // record meanwhile; it is taken in before the close, so that the
        // close does not reset the connection under the Reject.
        if ((limits_.drained() && (!turned_away_ || any_record_)) || limits_.grace_over(now)) {
            close();
        }
        return;
    }
    if (const std::optional<PassedLimit> passed = limits_.passed(phase_, any_record_, now)) {
        drop(passed->error, passed->reason, now);
    }
}

void PeerSession::shutdown(std::uint64_t now) {
    if (phase_ == PeerPhase::closing || phase_ == PeerPhase::closed) {
        return;
    }
    if (phase_ != PeerPhase::awaiting_hello) {
        send(make_reject(RejectReason::ShuttingDown, "server shutting down"));
    }
    (void)now;
    EventLine line = left_event(connection_, address_, record_.player, "shutdown");
    services_.events.write(line);  // the server's own doing: not limited
    leave_world();
    ending_ = Ending{"left", RejectReason::ShuttingDown, "shutdown"};
    phase_ = PeerPhase::closed;
}

} // namespace ravo::server
