#include "server/server.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "shared/net/listen_backlog.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "shared/net/uring/uring_probe.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/reload_signal.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "server/ops/random_source.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "server/session/peer_event.hpp"
#include "server/session/peer_session.hpp"
#include "server/session/send_records.hpp"

namespace ravo::server {
namespace {

// A tick serves the joining set between batches of this many views, when
// this long has passed since the set was last served.
constexpr std::size_t views_per_batch = 32;
constexpr std::uint64_t joining_interval_ms = 1;
// The world thread takes the I/O threads' input this often.
constexpr std::uint64_t io_interval_ms = 1;

} // namespace

Server::Server(const ServerOptions& options, EventLog& events, const ConnectionLimits& limits)
    : options_(options),
      events_(events),
      reloader_([directory = options.data_dir] { return AccountStore::load(directory); }),
      world_(options.tick_rate, random_nonzero_u64()),
      gameplay_(accounts_, world_, &random_nonzero_u64),
      services_(world_, gameplay_, events, options.status_per_second),
      admission_(limits) {
    if (!options_.data_dir.empty()) {
        accounts_ = AccountStore::load(options_.data_dir);
        gameplay_enabled_ = true;
    }
    services_.policy.supported = supported_capabilities(gameplay_enabled_);
    services_.policy.required = options_.required_capabilities;
    services_.policy.require_tls = options_.require_tls;
    services_.policy.allowed_hosts = options_.allowed_hosts;
    services_.policy.capacity = options_.capacity;
    services_.limits = limits;
    services_.tick_rate = options_.tick_rate;
    services_.random = &random_nonzero_u64;
    world_.populate(options_.bots, options_.vehicles);
    // A burst of connection attempts waits in the listen queue instead of
    // being dropped (and retried a second later by the client's system).
    options_.transport.listen_backlog = net::system_listen_backlog();
    acceptor_.emplace(options_.transport, events_);
    players_set_.hold(joining_set_, 0);
    if (options_.io_threads > 1) {
        IoLoop kind = IoLoop::epoll;
        if (options_.io != IoMode::epoll) {
            const std::string refusal = net::uring_refusal();
            if (refusal.empty()) {
                kind = IoLoop::uring;
            } else if (options_.io == IoMode::uring) {
                // Asked for outright, it is io_uring or nothing.
                throw std::runtime_error("io_uring refused: " + refusal);
            }
        }
        for (std::uint32_t i = 0; i < options_.io_threads; ++i) {
            io_threads_.push_back(std::make_unique<IoThread>(kind));
        }
    }
}

Server::~Server() {
    io_threads_.clear();  // the connections they hold close first
    for (auto& [id, peer] : peers_) {
        admission_.closed(peer->ticket);
    }
    peers_.clear();  // connections go before their endpoint
    acceptor_.reset();
}

int Server::start() {
    const net::TcpEndpoint& endpoint = acceptor_->endpoint();
    // The files changed whether or not listening succeeds.
    if (const std::optional<std::string> replaced = endpoint.replaced_server_pin()) {
        EventLine line("identity_replaced");
        line.text("key_dir", options_.transport.key_dir)
            .text("old_pin", *replaced)
            .text("pin", endpoint.server_pin());
        events_.write(line);
    }
    if (endpoint.server_certificate_reissued()) {
        std::string addresses;
        for (const std::string& address : endpoint.certificate_addresses()) {
            addresses += (addresses.empty() ? "" : ",") + address;
        }
        EventLine line("certificate_reissued");
        line.text("key_dir", options_.transport.key_dir)
            .text("addresses", addresses)
            .text("pin", endpoint.server_pin());
        events_.write(line);
    }
    const int port = acceptor_->listen(static_cast<int>(options_.port));
    EventLine line("listening");
    line.text("host", options_.transport.host)
        .number("port", static_cast<std::uint64_t>(port))
        .text("pin", endpoint.server_pin());
    events_.write(line);
    return port;
}

std::uint64_t Server::tick_due(std::uint64_t tick) const {
    return start_ms_ + (tick * 1000 + options_.tick_rate - 1) / options_.tick_rate;
}

void Server::run(const std::atomic<bool>& stop) {
    start_ms_ = now_ms();
    services_.start_ms = start_ms_;
    const std::uint64_t end_ms =
        options_.duration_ms == 0 ? 0 : start_ms_ + options_.duration_ms;
    while (!stop.load()) {
        if (take_reload_request()) {
            reload_data();
        }
        events_.flush();
        std::uint64_t now = now_ms();
        if (end_ms != 0 && now >= end_ms) {
            break;
        }
        const std::uint64_t due = tick_due(world_.tick() + 1);
        if (now >= due) {
            finish_reload();
            run_tick(now);
            reap();
            // A server behind its ticks still reads between them: input is
            // taken only from connections that are ready.
            wait_for_readiness(now, now);
            reap();
            continue;
        }
        std::uint64_t until = due;
        if (end_ms != 0) {
            until = std::min(until, end_ms);
        }
        wait_for_readiness(now, until);
        reap();
    }
    shutdown_all();
    write_stopped(stop.load() ? "signal" : "duration");
}

void Server::watch_listener(bool accepting) {
    const int listener = acceptor_->fd();
    if (listener < 0 || accepting == listener_watched_) {
        return;
    }
    if (accepting) {
        joining_set_.add(listener, 0, net::ReadinessSet::readable);  // connection numbers start at 1
    } else {
        joining_set_.remove(listener);
    }
    listener_watched_ = accepting;
}

void Server::touch(Peer& peer) {
    if (!peer.touched) {
        peer.touched = true;
        touched_.push_back(peer.id);
    }
}

// Every peer with a socket waits for input, and for room to write while its
// queue holds frames it can write; a closed session waits for nothing. A
// connection still finding out whether its peer speaks TLS, or in its TLS
// handshake, writes nothing of its queue: it waits for input only, or a
// socket that is always writable would wake the server again and again.
// A connection moves from the joining set to the players' once it is active,
// and stays there to the end.
void Server::watch(Peer& peer) {
    peer.touched = false;
    if (peer.io >= 0 || peer.fd < 0 || peer.session.phase() == PeerPhase::closed) {
        return;
    }
    if (threaded() && peer.session.phase() == PeerPhase::active) {
        hand_over(peer);
        return;
    }
    const bool writing = !peer.connection->drained() && (peer.tcp == nullptr || peer.tcp->carries_payload());
    const std::uint32_t wanted = writing ? net::ReadinessSet::readable | net::ReadinessSet::writable
                                         : net::ReadinessSet::readable;
    const bool player = peer.player_set || peer.session.phase() == PeerPhase::active;
    if (wanted == peer.watched && player == peer.player_set) {
        return;
    }
    if (player != peer.player_set) {
        unwatch(peer);
        peer.player_set = player;
    }
    net::ReadinessSet& set = peer.player_set ? players_set_ : joining_set_;
    if (peer.watched == 0) {
        set.add(peer.fd, peer.id, wanted);
    } else {
        set.change(peer.fd, peer.id, wanted);
    }
    peer.watched = wanted;
}

void Server::unwatch(Peer& peer) {
    if (peer.watched != 0) {
        (peer.player_set ? players_set_ : joining_set_).remove(peer.fd);
        peer.watched = 0;
    }
}

void Server::refresh_interest(std::uint64_t now) {
    watch_listener(acceptor_->accepting(now));
    for (std::uint64_t id : touched_) {
        const auto found = peers_.find(id);
        if (found != peers_.end()) {
            watch(*found->second);
        }
    }
    touched_.clear();
}

void Server::wait_for_readiness(std::uint64_t now, std::uint64_t until) {
    refresh_interest(now);
    // The I/O threads' input is taken every millisecond while they hold
    // connections.
    const std::uint64_t longest = io_peers_.empty() ? 1000 : io_interval_ms;
    const int timeout = static_cast<int>(std::min<std::uint64_t>(until - now, longest));
    players_set_.wait(timeout, peers_.size() + 1, ready_);
    if (threaded()) {
        serve_io(now_ms());
    }
    if (ready_.empty()) {
        return;  // time-out, or a signal (the loop looks at the stop flag)
    }
    // Key 0 is the joining set: its members are served with the players.
    const auto joining = std::find(ready_.begin(), ready_.end(), 0);
    if (joining != ready_.end()) {
        ready_.erase(joining);
        joining_set_.wait(0, peers_.size() + 1, joining_ready_);
        ready_.insert(ready_.end(), joining_ready_.begin(), joining_ready_.end());
    }
    now = now_ms();
    joining_served_ms_ = now;
    serve_ready(ready_, now, Acceptor::per_round);
    post_io();
}

// Only the joining set: an active player served here would change the world
// on every ClientState, and the tick's views and encodings would start again.
// Nothing is reaped before the tick ends, so every view keeps its peer.
std::uint64_t Server::serve_joining(std::uint64_t now) {
    const std::uint64_t at = now_ms();
    if (at < joining_served_ms_ + joining_interval_ms) {
        return now;
    }
    joining_served_ms_ = at;
    refresh_interest(at);
    joining_set_.wait(0, peers_.size() + 1, joining_ready_);
    serve_ready(joining_ready_, at, Acceptor::within_tick);
    post_io();
    return std::max(now, at);
}

void Server::serve_ready(std::vector<std::uint64_t>& keys, std::uint64_t now, int accepts) {
    // The listener first, then the connections in the order they came.
    std::sort(keys.begin(), keys.end());
    for (const std::uint64_t id : keys) {
        if (id == 0) {
            accept_pending(now, accepts);
            continue;
        }
        const auto found = peers_.find(id);
        if (found != peers_.end() && found->second->session.phase() != PeerPhase::closed) {
            service(*found->second, now);
        }
    }
}

// Connections refused for their address are closed by the acceptor and
// count against the turn's budget like the others.
void Server::accept_pending(std::uint64_t now, int accepts) {
    for (int i = 0; i < accepts; ++i) {
        switch (acceptor_->take(now, admission_, incoming_)) {
        case Acceptor::Taken::none:
            return;
        case Acceptor::Taken::refused:
            continue;
        case Acceptor::Taken::incoming:
            break;
        }
        auto peer = std::make_unique<Peer>(services_, incoming_.id, std::move(incoming_.address),
                                           std::move(incoming_.host), now);
        peer->fd = incoming_.fd;
        peer->tcp = incoming_.tcp;
        peer->connection = std::move(incoming_.connection);
        peer->frame_limit = peer->session.frame_limit();
        peer->connection->set_frame_limit(peer->frame_limit);
        if (!admit(*peer, now)) {
            continue;  // destroyed here: closed without a word
        }
        const std::uint64_t id = peer->id;
        Peer& stored = *peers_.emplace(id, std::move(peer)).first->second;
        touch(stored);
        service(stored, now);
    }
}

bool Server::admit(Peer& peer, std::uint64_t now) {
    const Admission::Outcome outcome = admission_.admit(peer.ticket);
    if (outcome.displaced != nullptr) {
        const auto found = peers_.find(outcome.displaced->connection);
        if (found != peers_.end()) {
            Peer& displaced = *found->second;
            displaced.session.displace(admission_.tell(displaced.ticket), now);
            deliver(displaced, now);
            account(displaced);
        }
    }
    switch (outcome.verdict) {
    case Admission::Verdict::admitted:
        return true;
    case Admission::Verdict::turned_away:
        peer.session.turn_away(now);
        return true;
    case Admission::Verdict::refused:
        break;
    }
    EventLine line = rejected_event(peer.id, peer.session.address(), RejectReason::ServerFull, "too many connections");
    events_.write(line, peer.session.host(), EventKind::failure);
    return false;
}

// A connection leaves the queue of those that may be displaced with its
// first whole record, its place once it has joined, and everything once it
// is closed.
void Server::account(Peer& peer) {
    if (peer.session.phase() == PeerPhase::closed) {
        admission_.closed(peer.ticket);
        reap_due_ = true;
    } else if (peer.session.joined()) {
        admission_.joined(peer.ticket);
    } else if (peer.session.any_record()) {
        admission_.first_record(peer.ticket);
    }
}

void Server::service(Peer& peer, std::uint64_t now) {
    receive_records(peer, now);
    flush(peer, now);
    if (notices_pending_) {
        deliver_notices(now);
    }
}

void Server::receive_records(Peer& peer, std::uint64_t now) {
    PeerSession& session = peer.session;
    if (session.phase() == PeerPhase::closed) {
        return;
    }
    try {
        const std::vector<std::string> records = peer.connection->receive();
        session.set_secure(peer.connection->secure());
        for (const std::string& record : records) {
            session.receive(record, now);
            if (session.phase() == PeerPhase::closed) {
                break;
            }
        }
        if (session.phase() != PeerPhase::closed && peer.connection->closed()) {
            session.peer_closed(now);
        }
    } catch (const ProtocolError& error) {
        session.fail(error.what(), RejectReason::ProtocolViolation, now);
    } catch (const std::runtime_error& error) {
        session.fail(error.what(), std::nullopt, now);
    }
    if (session.take_told_others()) {
        notices_pending_ = true;
    }
    const std::size_t limit = session.frame_limit();
    if (limit != peer.frame_limit) {
        peer.frame_limit = limit;
        peer.connection->set_frame_limit(limit);
    }
    account(peer);
}

// Hands the session's outgoing records to the connection. A full output queue means
// the client does not read fast enough: the connection is dropped.
void Server::deliver(Peer& peer, std::uint64_t now) {
    std::vector<OutgoingRecord>& records = peer.session.outgoing();
    if (records.empty()) {
        return;
    }
    if (peer.io >= 0) {
        io_threads_[static_cast<std::size_t>(peer.io)]->send(peer.id, records);
        return;
    }
    touch(peer);
    try {
        send_records(records, *peer.connection);
    } catch (const std::runtime_error& error) {
        peer.session.fail(error.what(), std::nullopt, now);
        account(peer);
    }
}

// A connection of an I/O thread is written there, which tells whether
// its queue has drained.
void Server::flush(Peer& peer, std::uint64_t now) {
    deliver(peer, now);
    PeerSession& session = peer.session;
    if (session.phase() == PeerPhase::closed || peer.io >= 0) {
        return;
    }
    touch(peer);
    try {
        peer.connection->flush();
    } catch (const std::runtime_error& error) {
        session.peer_closed(now);
        account(peer);
        return;
    }
    session.output_drained(peer.connection->drained(), now);
}

void Server::deliver_notices(std::uint64_t now) {
    notices_pending_ = false;
    for (PeerSession* session : services_.roster.sessions()) {
        const auto found = peers_.find(session->connection());
        if (found != peers_.end() && !session->outgoing().empty()) {
            flush(*found->second, now);
        }
    }
}

void Server::run_tick(std::uint64_t now) {
    // Input that waits in the sockets has been taken as each became ready;
    // what TLS holds decrypted above a socket that shows nothing more is
    // taken now. Then the world moves and every view follows.
    for (auto& [id, peer] : peers_) {
        if (peer->io < 0 && peer->connection->input_buffered()) {
            receive_records(*peer, now);
        }
    }
    if (notices_pending_) {
        deliver_notices(now);
    }
    if (threaded()) {
        // The I/O threads' input up to now; the last tick's records are
        // written over from here on, so every thread has let go of them.
        serve_io(now);
        for (const std::unique_ptr<IoThread>& io : io_threads_) {
            io->wait_released();
        }
    }
    std::uint64_t tick = (now - start_ms_) * options_.tick_rate / 1000;
    tick = std::max(tick, world_.tick() + 1);
    world_.advance(tick, now);
    // The views of the sessions synced when the tick began (one that gets
    // its baseline during the tick is synced from the next), with the
    // joining connections served between batches; the tick goes on at the
    // time they were served, so that limits are checked at the time it is.
    viewers_.clear();
    for (auto& [id, peer] : peers_) {
        if (peer->session.synced()) {
            viewers_.push_back(peer.get());
        }
    }
    std::size_t in_batch = 0;
    for (Peer* viewer : viewers_) {
        viewer->session.sync_view();
        if (++in_batch == views_per_batch) {
            in_batch = 0;
            now = serve_joining(now);
        }
    }
    world_.finish_tick();
    // Writing the views out takes as long again: the joining connections
    // are served between batches of it too (those accepted meanwhile are
    // looked at in the next round of readiness).
    viewers_.clear();
    for (auto& [id, peer] : peers_) {
        viewers_.push_back(peer.get());
    }
    in_batch = 0;
    for (Peer* peer : viewers_) {
        flush(*peer, now);
        peer->session.check_limits(now);
        deliver(*peer, now);
        account(*peer);
        if (++in_batch == views_per_batch) {
            in_batch = 0;
            now = serve_joining(now);
        }
    }
    // The tick's shared records are written again by the next tick: a queue
    // that still holds some of them keeps its own copy.
    for (Peer* peer : viewers_) {
        if (peer->io < 0) {
            peer->connection->release_shared();
        }
    }
    viewers_.clear();
    for (const std::unique_ptr<IoThread>& io : io_threads_) {
        io->release();
    }
    post_io();
}

void Server::reap() {
    if (!reap_due_) {
        return;
    }
    reap_due_ = false;
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (it->second->session.phase() == PeerPhase::closed) {
            account(*it->second);
            unwatch(*it->second);
            if (it->second->io >= 0) {
                io_threads_[static_cast<std::size_t>(it->second->io)]->drop(it->first);
                io_peers_.erase(it->first);
            }
            it = peers_.erase(it);
        } else {
            ++it;
        }
    }
    reap_due_ = false;
    post_io();
}

void Server::shutdown_all() {
    const std::uint64_t now = now_ms();
    for (auto& [id, peer] : peers_) {
        PeerSession& session = peer->session;
        if (session.phase() == PeerPhase::closing || session.phase() == PeerPhase::closed) {
            continue;
        }
        session.shutdown(now);
        deliver(*peer, now);
        if (peer->io >= 0) {
            continue;
        }
        try {
            peer->connection->flush();
        } catch (const std::runtime_error&) {
        }
    }
    // Each I/O thread writes what its connections take of their last
    // records, then ends.
    for (const std::unique_ptr<IoThread>& io : io_threads_) {
        io->stop();
    }
    for (auto& [id, peer] : peers_) {
        admission_.closed(peer->ticket);
    }
    io_peers_.clear();
    peers_.clear();
}

// The connection goes with the records it has not written yet; what the
// session still holds follows it.
void Server::hand_over(Peer& peer) {
    unwatch(peer);
    peer.connection->release_shared();
    const std::size_t index = next_io_++ % io_threads_.size();
    io_threads_[index]->adopt(peer.id, peer.fd, std::move(peer.connection), peer.frame_limit);
    peer.io = static_cast<int>(index);
    io_peers_.emplace(peer.id, &peer);
    peer.tcp = nullptr;
    peer.player_set = true;
    io_threads_[index]->send(peer.id, peer.session.outgoing());
    io_threads_[index]->post();
}

void Server::post_io() {
    for (const std::unique_ptr<IoThread>& io : io_threads_) {
        io->post();
    }
}

// As receive_records and flush for a connection of the world thread: the
// records in the order they came, then what became of the reading or the
// writing; each session's answers go out once its events are handled.
void Server::serve_io(std::uint64_t now) {
    for (const std::unique_ptr<IoThread>& io : io_threads_) {
        io->take(io_events_);
        // A connection's events mostly come in runs.
        Peer* peer = nullptr;
        for (const IoEvent& event : io_events_.events) {
            if (peer == nullptr || peer->id != event.id) {
                const auto found = io_peers_.find(event.id);
                if (found == io_peers_.end()) {
                    peer = nullptr;
                    continue;  // reaped: its last events are of no use
                }
                peer = found->second;
            }
            handle_io(*peer, event, io_events_.text(event), now);
            if (!peer->io_touched) {
                peer->io_touched = true;
                io_touched_.push_back(peer->id);
            }
        }
    }
    io_events_.clear();
    for (const std::uint64_t id : io_touched_) {
        const auto found = io_peers_.find(id);
        if (found == io_peers_.end()) {
            continue;
        }
        Peer& peer = *found->second;
        peer.io_touched = false;
        if (peer.session.take_told_others()) {
            notices_pending_ = true;
        }
        account(peer);
        deliver(peer, now);
    }
    io_touched_.clear();
    if (notices_pending_) {
        deliver_notices(now);
    }
    post_io();
}

void Server::handle_io(Peer& peer, const IoEvent& event, std::string_view text, std::uint64_t now) {
    PeerSession& session = peer.session;
    const bool open = session.phase() != PeerPhase::closed;
    switch (event.kind) {
    case IoEvent::Kind::record:
        if (open) {
            session.receive(text, now);
        }
        return;
    case IoEvent::Kind::closed:
        if (open) {
            session.peer_closed(now);
        }
        return;
    case IoEvent::Kind::protocol_error:
        if (open) {
            session.fail(std::string(text), RejectReason::ProtocolViolation, now);
        }
        return;
    case IoEvent::Kind::receive_error:
        if (open) {
            session.fail(std::string(text), std::nullopt, now);
        }
        return;
    case IoEvent::Kind::send_error:
        session.fail(std::string(text), std::nullopt, now);
        return;
    case IoEvent::Kind::flush_error:
        if (open) {
            session.peer_closed(now);
        }
        return;
    case IoEvent::Kind::drained:
    case IoEvent::Kind::undrained:
        if (open) {
            session.output_drained(event.kind == IoEvent::Kind::drained, now);
        }
        return;
    }
}

} // namespace ravo::server
