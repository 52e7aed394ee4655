#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "client/session/client_session.hpp"
#include "client/session/command_input.hpp"
#include "client/session/rtt_probe.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/socket.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "swarm/counting_connection.hpp"
#include "swarm/load_stats.hpp"
#include "swarm/swarm_options.hpp"

namespace ravo::swarm {

enum class SessionPhase {
    idle,        // not started
    connecting,  // non-blocking connect under way
    joining,     // connected, not yet active
    active,      // joined
    leaving,     // Leave sent, waiting for the server to close
    ended,       // ended without an error; everything released
    failed,      // ended with an error; everything released
};

// One client session of a load test, driven by its thread's event loop: it
// says and does on the wire what a ravo-client session with the same options
// does (the same ClientSession, command step, probe and event writers), but
// runs a turn only when its socket is ready or one of its deadlines is due,
// instead of once per millisecond. An error ends only this session: it is
// counted in `stats` by its text.
class SwarmSession {
public:
    SwarmSession(const SwarmOptions& options, net::TcpEndpoint& endpoint, std::uint32_t index,
                 LoadStats& stats);
    ~SwarmSession();
    SwarmSession(const SwarmSession&) = delete;
    SwarmSession& operator=(const SwarmSession&) = delete;

    // Begins the connect (and opens the event file when asked for).
    void start(std::uint64_t now);
    // One turn at `now`: after readiness of the socket or at a deadline.
    // With `stop`, the session leaves as at a console signal. `readable`
    // false: the socket has shown nothing to read (a turn for a deadline).
    void turn(std::uint64_t now, bool stop, bool readable = true);

    SessionPhase phase() const noexcept { return phase_; }
    bool done() const noexcept {
        return phase_ == SessionPhase::ended || phase_ == SessionPhase::failed;
    }
    // The socket to wait on (-1 when there is none).
    int fd() const noexcept;
    // Whether the loop should wait for writability as well as readability.
    bool wants_write() const noexcept;
    // When the next turn is due without any readiness (UINT64_MAX: none).
    std::uint64_t next_deadline_ms() const noexcept;

private:
    void check_connected(std::uint64_t now);
    void set_up();
    void active_turn(std::uint64_t now, bool stop, bool readable);
    void probe(std::uint64_t now);
    bool duration_over(std::uint64_t now) const;
    void begin_end(std::uint64_t now, std::string_view reason);
    void finish_cleanly();
    void fail(const char* text);
    void release();
    void count_records();

    const SwarmOptions& options_;
    net::TcpEndpoint& endpoint_;
    std::uint32_t index_;
    LoadStats& stats_;
    SessionPhase phase_ = SessionPhase::idle;
    std::uint64_t start_ms_ = 0;
    std::uint64_t last_turn_ms_ = 0;
    std::uint64_t last_report_ms_ = 0;
    bool tls_reported_ = false;
    net::Socket socket_;  // while connecting
    std::unique_ptr<CountingConnection> connection_;
    std::unique_ptr<MarkerAdapter> adapter_;
    std::unique_ptr<ClientSession> client_;
    std::unique_ptr<CommandInput> commands_;
    std::unique_ptr<std::ofstream> events_;  // with --events-dir
    RttProbe probe_;
};

} // namespace ravo::swarm
