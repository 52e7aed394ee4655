#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/net/endpoint.hpp"
#include "shared/net/readiness_set.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "server/ops/account_reloader.hpp"
#include "server/ops/account_store.hpp"
#include "server/net/acceptor.hpp"
#include "server/net/admission.hpp"
#include "server/world/entity_records.hpp"
#include "server/ops/event_log.hpp"
#include "server/world/gameplay.hpp"
#include "server/ops/connection_limits.hpp"
#include "server/session/handshake.hpp"
#include "server/net/io_exchange.hpp"
#include "server/net/io_thread.hpp"
#include "server/net/peer.hpp"
#include "server/server_options.hpp"
#include "server/session/session_services.hpp"
#include "server/session/status_service.hpp"
#include "server/world/view.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// The reference server: one listening endpoint, event driven, the world
// and every session on one thread. It waits for socket readiness until the
// next tick, answers what arrives at once, and on every tick advances the
// world and sends each joined client its view. Connections that are not yet
// active players wait in a set of their own, which is also served between
// batches of a tick's views: a long tick does not hold up the round trips
// of a join. With I/O threads the active players' connections are handed to
// them once joined: they read records in and write queued records out, and
// the world thread takes their input every millisecond, runs the sessions
// and hands each thread its connections' records (a tick's shared records
// are not reused before every thread has let go of them).
class Server {
public:
    // Creates the endpoint (and with it the TLS identity) and loads the data
    // directory. Raises on every failure.
    Server(const ServerOptions& options, EventLog& events, const ConnectionLimits& limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Writes "identity_replaced" when a lost key made a new TLS identity,
    // then listens and writes the "listening" event; returns the port bound.
    int start();
    // Serves until `stop` is set or the duration has passed, then tells
    // every client that the server is shutting down and closes.
    void run(const std::atomic<bool>& stop);

private:
    // Connection handling (server.cpp).
    void wait_for_readiness(std::uint64_t now, std::uint64_t until);
    // Serves the joining set (accepts, and connections that are not active
    // players) when about a millisecond has passed since it was last
    // served; returns the time to go on at (later than `now` when served).
    std::uint64_t serve_joining(std::uint64_t now);
    // Accepts (key 0: at most `accepts`) or services every connection of
    // `keys`, in order.
    void serve_ready(std::vector<std::uint64_t>& keys, std::uint64_t now, int accepts);
    void refresh_interest(std::uint64_t now);
    void accept_pending(std::uint64_t now, int accepts);
    // Admits a new connection (closing the one it displaces), or turns it
    // away; false when it is closed at once.
    bool admit(Peer& peer, std::uint64_t now);
    void service(Peer& peer, std::uint64_t now);
    void receive_records(Peer& peer, std::uint64_t now);
    void deliver(Peer& peer, std::uint64_t now);
    void flush(Peer& peer, std::uint64_t now);
    void deliver_notices(std::uint64_t now);
    void account(Peer& peer);
    void run_tick(std::uint64_t now);
    void reap();
    // I/O threads (server.cpp): the hand-over of an active player's
    // connection, the input and outcomes they report, and the commands
    // gathered for them.
    bool threaded() const { return !io_threads_.empty(); }
    void hand_over(Peer& peer);
    void serve_io(std::uint64_t now);
    void handle_io(Peer& peer, const IoEvent& event, std::string_view text, std::uint64_t now);
    void post_io();
    // Readiness interest (server.cpp): a peer whose queue may have changed
    // is looked at again before the next wait.
    void touch(Peer& peer);
    void watch(Peer& peer);
    void unwatch(Peer& peer);
    void watch_listener(bool accepting);
    void shutdown_all();
    std::uint64_t tick_due(std::uint64_t tick) const;

    // Operator requests (server_operations.cpp): SIGHUP's reload of the
    // data directory (started, then handed over at a tick boundary) and the
    // last line of a clean stop.
    void reload_data();
    void finish_reload();
    void write_stopped(const char* reason);

    ServerOptions options_;
    EventLog& events_;
    // The listening endpoint, and the first look at each newcomer.
    std::optional<Acceptor> acceptor_;
    Acceptor::Incoming incoming_;
    AccountStore accounts_;
    AccountReloader reloader_;
    bool gameplay_enabled_ = false;
    World world_;
    Gameplay gameplay_;
    SessionServices services_;
    std::map<std::uint64_t, std::unique_ptr<Peer>> peers_;
    std::uint64_t start_ms_ = 0;
    // The connections that have not joined, and those being turned away.
    Admission admission_;

    // The listener and the connections that are not active players wait in
    // the joining set, which the players' set holds under key 0.
    net::ReadinessSet joining_set_;
    net::ReadinessSet players_set_;
    bool listener_watched_ = false;
    bool reap_due_ = false;              // some session is closed
    bool notices_pending_ = false;       // a command gave other sessions a Notice
    std::vector<std::uint64_t> touched_; // peers whose interest may have changed
    std::vector<std::uint64_t> ready_;
    std::vector<std::uint64_t> joining_ready_;
    std::uint64_t joining_served_ms_ = 0;
    std::vector<Peer*> viewers_;         // the peers a part of the tick goes through

    // The I/O threads (none: the world thread moves every byte), the next
    // to be handed a connection, and the events taken from one of them.
    std::vector<std::unique_ptr<IoThread>> io_threads_;
    std::size_t next_io_ = 0;
    // The peers whose connections the I/O threads hold, found by number
    // for every event they report.
    std::unordered_map<std::uint64_t, Peer*> io_peers_;
    IoEvents io_events_;
    std::vector<std::uint64_t> io_touched_;
};

} // namespace ravo::server
