#include "server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "shared/net/socket.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/reload_signal.hpp"
#include "shared/protocol/protocol_error.hpp"
#include "server/random_source.hpp"

namespace ravo::server {
namespace {

// "a.b.c.d" and "a.b.c.d:port" of a connected socket; empty when unknown.
void peer_address(int fd, std::string& host, std::string& address) {
    if (fd < 0) {
        return;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        return;
    }
    host = text;
    address = host + ":" + std::to_string(ntohs(peer.sin_port));
}

int socket_of(const net::Connection& connection) {
    const auto* tcp = dynamic_cast<const net::TcpConnection*>(&connection);
    return tcp != nullptr ? tcp->native_handle() : -1;
}

} // namespace

Server::Server(const ServerOptions& options, EventLog& events)
    : options_(options),
      events_(events),
      world_(options.tick_rate, random_nonzero_u64()),
      gameplay_(accounts_, world_, &random_nonzero_u64),
      status_limiter_(options.status_per_second) {
    if (!options_.data_dir.empty()) {
        accounts_ = AccountStore::load(options_.data_dir);
        gameplay_enabled_ = true;
    }
    policy_.supported = supported_capabilities(gameplay_enabled_);
    policy_.required = options_.required_capabilities;
    policy_.require_tls = options_.require_tls;
    policy_.allowed_hosts = options_.allowed_hosts;
    policy_.capacity = options_.capacity;
    world_.populate(options_.bots, options_.vehicles);
    endpoint_ = net::make_endpoint(options_.transport);
    ready_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ready_fd_ < 0) {
        net::throw_socket_error(errno);
    }
}

Server::~Server() {
    peers_.clear();  // connections go before their endpoint
    if (endpoint_) {
        endpoint_->shutdown();
    }
    if (ready_fd_ >= 0) {
        ::close(ready_fd_);
    }
}

int Server::start() {
    const int port = endpoint_->listen(static_cast<int>(options_.port));
    if (const auto* tcp = dynamic_cast<const net::TcpEndpoint*>(endpoint_.get())) {
        listener_fd_ = tcp->native_handle();
    }
    EventLine line("listening");
    line.text("host", options_.transport.host)
        .number("port", static_cast<std::uint64_t>(port))
        .text("pin", endpoint_->server_pin());
    events_.write(line);
    return port;
}

std::uint64_t Server::tick_due(std::uint64_t tick) const {
    return start_ms_ + (tick * 1000 + options_.tick_rate - 1) / options_.tick_rate;
}

void Server::run(const std::atomic<bool>& stop) {
    start_ms_ = now_ms();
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
            run_tick(now);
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
    if (listener_fd_ < 0 || accepting == listener_watched_) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;  // connection numbers start at 1
    if (::epoll_ctl(ready_fd_, accepting ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_fd_, &event) != 0) {
        net::throw_socket_error(errno);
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
// queue holds frames; a doomed peer waits for nothing.
void Server::watch(Peer& peer) {
    peer.touched = false;
    if (peer.fd < 0 || peer.doomed) {
        return;
    }
    const std::uint32_t wanted = peer.connection->drained() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    if (wanted == peer.watched) {
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = peer.id;
    if (::epoll_ctl(ready_fd_, peer.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, peer.fd, &event) != 0) {
        net::throw_socket_error(errno);
    }
    peer.watched = wanted;
}

void Server::unwatch(Peer& peer) {
    if (peer.watched != 0) {
        ::epoll_ctl(ready_fd_, EPOLL_CTL_DEL, peer.fd, nullptr);
        peer.watched = 0;
    }
}

void Server::wait_for_readiness(std::uint64_t now, std::uint64_t until) {
    watch_listener(listener_fd_ >= 0 && now >= accept_paused_until_ms_);
    for (std::uint64_t id : touched_) {
        const auto found = peers_.find(id);
        if (found != peers_.end()) {
            watch(*found->second);
        }
    }
    touched_.clear();
    ready_.resize(peers_.size() + 1);
    const int timeout = static_cast<int>(std::min<std::uint64_t>(until - now, 1000));
    const int ready = ::epoll_wait(ready_fd_, ready_.data(), static_cast<int>(ready_.size()), timeout);
    if (ready <= 0) {
        return;  // time-out, or a signal (the loop looks at the stop flag)
    }
    // The listener first, then the connections in the order they came.
    std::sort(ready_.begin(), ready_.begin() + ready, [](const epoll_event& a, const epoll_event& b) {
        return a.data.u64 < b.data.u64;
    });
    now = now_ms();
    for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = ready_[static_cast<std::size_t>(i)].data.u64;
        if (id == 0) {
            accept_pending(now);
            continue;
        }
        const auto found = peers_.find(id);
        if (found != peers_.end() && !found->second->doomed) {
            service(*found->second, now);
        }
    }
}

void Server::accept_pending(std::uint64_t now) {
    for (int i = 0; i < 64; ++i) {
        std::unique_ptr<net::Connection> connection;
        try {
            connection = endpoint_->accept();
        } catch (const std::runtime_error& error) {
            // Out of descriptors or a similar system limit: stop accepting
            // for a moment instead of spinning on a readable listener.
            accept_paused_until_ms_ = now + 100;
            EventLine line("accept_failed");
            line.text("error", error.what());
            events_.write(line);
            return;
        }
        if (!connection) {
            return;
        }
        auto peer = std::make_unique<Peer>();
        peer->id = ++next_connection_;
        peer->fd = socket_of(*connection);
        peer_address(peer->fd, peer->host, peer->address);
        peer->connection = std::move(connection);
        peer->accepted_ms = now;
        peer->last_record_ms = now;
        if (peers_.size() >= options_.capacity + unadmitted_connections) {
            EventLine line("rejected");
            line.number("connection", peer->id)
                .text("address", peer->address)
                .number("reason", reject_reason_id(RejectReason::ServerFull))
                .text("detail", "too many connections");
            events_.write(line, peer->host);
            continue;  // destroyed here: closed without a word
        }
        const std::uint64_t id = peer->id;
        Peer& stored = *peers_.emplace(id, std::move(peer)).first->second;
        touch(stored);
        service(stored, now);
    }
}

void Server::service(Peer& peer, std::uint64_t now) {
    receive_records(peer, now);
    flush(peer, now);
}

void Server::receive_records(Peer& peer, std::uint64_t now) {
    if (peer.doomed) {
        return;
    }
    try {
        std::vector<std::string> records = peer.connection->receive();
        if (peer.phase == PeerPhase::closing) {
            records.clear();  // a final record is on its way; nothing more is read
        }
        for (const std::string& record : records) {
            handle_record(peer, record, now);
            if (peer.doomed || peer.phase == PeerPhase::closing) {
                break;
            }
        }
        if (!peer.doomed && peer.phase != PeerPhase::closing && peer.connection->closed()) {
            depart(peer, "closed");
        }
    } catch (const ProtocolError& error) {
        drop(peer, error.what(), RejectReason::ProtocolViolation, now);
    } catch (const std::runtime_error& error) {
        drop(peer, error.what(), std::nullopt, now);
    }
}

void Server::flush(Peer& peer, std::uint64_t now) {
    if (peer.doomed) {
        return;
    }
    touch(peer);
    try {
        peer.connection->flush();
    } catch (const std::runtime_error& error) {
        if (peer.phase == PeerPhase::closing) {
            doom(peer);
        } else {
            depart(peer, "closed");
        }
        return;
    }
    if (peer.connection->drained()) {
        peer.stalled_since_ms = 0;
    } else if (peer.stalled_since_ms == 0) {
        peer.stalled_since_ms = now;
    }
}

void Server::check_limits(Peer& peer, std::uint64_t now) {
    if (peer.doomed) {
        return;
    }
    switch (peer.phase) {
    case PeerPhase::closing:
        if (peer.connection->drained() || peer.connection->closed() || now >= peer.close_deadline_ms) {
            doom(peer);
        }
        return;
    case PeerPhase::awaiting_hello:
    case PeerPhase::awaiting_join:
    case PeerPhase::awaiting_ack:
        if (now - peer.accepted_ms > handshake_limit_ms) {
            drop(peer, "handshake time limit", RejectReason::TimeLimit, now);
            return;
        }
        break;
    case PeerPhase::active:
        if (now - peer.last_record_ms > idle_limit_ms) {
            drop(peer, "idle limit", RejectReason::TimeLimit, now);
            return;
        }
        break;
    }
    if (peer.stalled_since_ms != 0 && now - peer.stalled_since_ms > stall_limit_ms) {
        drop(peer, "client reads too slowly", std::nullopt, now);
    }
}

void Server::run_tick(std::uint64_t now) {
    // Everything a connection holds, TLS-decrypted bytes included, is taken
    // in before the tick; then the world moves and every view follows.
    for (auto& [id, peer] : peers_) {
        receive_records(*peer, now);
    }
    std::uint64_t tick = (now - start_ms_) * options_.tick_rate / 1000;
    tick = std::max(tick, world_.tick() + 1);
    world_.advance(tick, now);
    for (auto& [id, peer] : peers_) {
        if (!peer->doomed && peer->synced && peer->phase != PeerPhase::closing) {
            sync_view(*peer);
        }
    }
    world_.finish_tick();
    for (auto& [id, peer] : peers_) {
        flush(*peer, now);
        check_limits(*peer, now);
    }
}

void Server::doom(Peer& peer) {
    peer.doomed = true;
    reap_due_ = true;
}

void Server::reap() {
    if (!reap_due_) {
        return;
    }
    reap_due_ = false;
    for (auto it = peers_.begin(); it != peers_.end();) {
        if (it->second->doomed) {
            leave_world(*it->second);
            unwatch(*it->second);
            it = peers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::shutdown_all() {
    const std::uint64_t now = now_ms();
    for (auto& [id, peer] : peers_) {
        if (peer->doomed || peer->phase == PeerPhase::closing) {
            continue;
        }
        if (peer->phase != PeerPhase::awaiting_hello) {
            send(*peer, make_reject(RejectReason::ShuttingDown, "server shutting down"));
        }
        flush(*peer, now);
        if (!peer->doomed) {
            depart(*peer, "shutdown");
        }
    }
    reap();
    peers_.clear();
}

} // namespace ravo::server
