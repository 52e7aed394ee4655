#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "shared/net/endpoint.hpp"
#include "shared/protocol/message.hpp"
#include "shared/protocol/reject_reason.hpp"
#include "server/account_store.hpp"
#include "server/entity_records.hpp"
#include "server/event_log.hpp"
#include "server/gameplay.hpp"
#include "server/handshake.hpp"
#include "server/peer.hpp"
#include "server/server_options.hpp"
#include "server/status_service.hpp"
#include "server/view.hpp"
#include "server/world.hpp"

namespace ravo::server {

// Time limits of a connection.
inline constexpr std::uint64_t handshake_limit_ms = 5000;  // accept to BaselineAck
inline constexpr std::uint64_t idle_limit_ms = 10000;      // an active client silent this long
inline constexpr std::uint64_t stall_limit_ms = 5000;      // output not drained this long
inline constexpr std::uint64_t closing_grace_ms = 1000;    // for a final record to go out
inline constexpr std::uint32_t record_rate_limit = 400;    // records per second from one client
inline constexpr std::size_t unadmitted_connections = 256; // beyond the capacity

// The reference server: one listening endpoint, single-threaded and event
// driven. It waits for socket readiness until the next tick, answers what
// arrives at once, and on every tick advances the world and sends each
// joined client its view.
class Server {
public:
    // Creates the endpoint (and with it the TLS identity) and loads the data
    // directory. Raises on every failure.
    Server(const ServerOptions& options, EventLog& events);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and writes the "listening" event; returns the port bound.
    int start();
    // Serves until `stop` is set or the duration has passed, then tells
    // every client that the server is shutting down and closes.
    void run(const std::atomic<bool>& stop);

private:
    // Connection handling (server.cpp).
    void wait_for_readiness(std::uint64_t now, std::uint64_t until);
    void accept_pending(std::uint64_t now);
    void service(Peer& peer, std::uint64_t now);
    void receive_records(Peer& peer, std::uint64_t now);
    void flush(Peer& peer, std::uint64_t now);
    void check_limits(Peer& peer, std::uint64_t now);
    void run_tick(std::uint64_t now);
    void reap();
    void doom(Peer& peer);
    // Readiness interest (server.cpp): a peer whose queue may have changed
    // is looked at again before the next wait.
    void touch(Peer& peer);
    void watch(Peer& peer);
    void unwatch(Peer& peer);
    void watch_listener(bool accepting);
    void shutdown_all();
    std::uint64_t tick_due(std::uint64_t tick) const;

    // Operator requests (server_operations.cpp): SIGHUP's reload of the
    // data directory and the last line of a clean stop.
    void reload_data();
    void write_stopped(const char* reason);

    // Protocol (peer_protocol.cpp).
    void handle_record(Peer& peer, const std::string& payload, std::uint64_t now);
    void on_first_record(Peer& peer, const Message& message, std::uint64_t now);
    void on_hello(Peer& peer, const Message& hello, std::uint64_t now);
    void on_status_query(Peer& peer, const Message& query, std::uint64_t now);
    void on_join(Peer& peer, const Message& join);
    void on_baseline_ack(Peer& peer, const Message& ack);
    void on_client_state(Peer& peer, const Message& state, std::uint64_t now);
    void on_login(Peer& peer, const Message& login);
    void on_command(Peer& peer, const Message& command);
    void log_reply(const Peer& peer, const CommandReply& reply, const std::string& text);

    // Closing (peer_protocol.cpp).
    bool send(Peer& peer, const Message& message, std::uint64_t key = 0);
    void reject(Peer& peer, RejectReason reason, const std::string& detail, std::uint64_t now);
    void drop(Peer& peer, const std::string& error, std::optional<RejectReason> reason,
              std::uint64_t now);
    void depart(Peer& peer, const std::string& reason);
    void leave_world(Peer& peer);
    void linger(Peer& peer, std::uint64_t now);
    PlayerList players() const;
    std::size_t player_count() const;

    // The world as each client sees it (view_sync.cpp).
    RecordAudience audience(const Peer& peer) const;
    void send_baseline(Peer& peer);
    void sync_view(Peer& peer);

    ServerOptions options_;
    EventLog& events_;
    std::unique_ptr<net::Endpoint> endpoint_;
    int listener_fd_ = -1;
    std::uint64_t accept_paused_until_ms_ = 0;
    AccountStore accounts_;
    bool gameplay_enabled_ = false;
    World world_;
    Gameplay gameplay_;
    HandshakePolicy policy_;
    ViewSelector selector_;
    StatusLimiter status_limiter_;
    std::map<std::uint64_t, std::unique_ptr<Peer>> peers_;
    std::uint64_t next_connection_ = 0;
    std::uint64_t next_player_ = 1000000;
    std::uint64_t start_ms_ = 0;

    // Scratch space reused every tick.
    Message scratch_;
    std::vector<std::uint64_t> desired_;
    ViewDiff diff_;
    int ready_fd_ = -1;                  // readiness set of the listener and the peers' sockets
    bool listener_watched_ = false;
    bool reap_due_ = false;              // some peer is doomed
    std::vector<std::uint64_t> touched_; // peers whose interest may have changed
    std::vector<epoll_event> ready_;
};

} // namespace ravo::server
