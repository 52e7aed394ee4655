#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/client_session.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/session_observer.hpp"
#include "client/session/session_turn.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/socket.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "swarm/counting_connection.hpp"
#include "swarm/event_file.hpp"
#include "swarm/stats/load_stats.hpp"
#include "swarm/options/swarm_options.hpp"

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

// Where the sessions of a test connect: the endpoint and the server's
// address, parsed once.
struct SwarmTarget {
    net::TcpEndpoint& endpoint;
    platform::Ipv4Address address;
};

// One client session of a load test, driven by its thread's event loop. It
// runs the session turn of ravo-client (the same ClientSession, commands,
// probe, rendering and reports), so it says on the wire what a ravo-client
// session with the same options says, but it turns only when its socket is
// ready or one of its deadlines is due. Beside the client's rules it has
// limits of its own, so that every session ends: the connect (options'
// connect_timeout_ms), the join (10000 ms from connecting) and each result
// (5000 ms from its request). It counts its login and commands as checks;
// a refused login fails the session at its end. An error ends only this
// session: it is counted in `stats` by its text.
class SwarmSession final : private SessionObserver {
public:
    static constexpr std::uint64_t join_limit_ms = 10000;
    static constexpr std::uint64_t result_limit_ms = 5000;

    // `index`: the session's number in the whole test (its event file and
    // its think time); `slot`: the whole test's number of the slot it runs
    // in (its login).
    SwarmSession(const SwarmOptions& options, const SwarmTarget& target, std::uint64_t index,
                 std::uint64_t slot, LoadStats& stats);
    ~SwarmSession() override;
    SwarmSession(const SwarmSession&) = delete;
    SwarmSession& operator=(const SwarmSession&) = delete;

    // Begins the connect (and creates the event file when asked for).
    // `now_us`: the same instant as `now`, in microseconds.
    void start(std::uint64_t now, std::uint64_t now_us);
    // One turn at `now` (`now_us` the same instant in microseconds): after
    // readiness of the socket or at a deadline. With `stop`, the session
    // leaves as at a console signal. `readable` false: the socket has shown
    // nothing to read (a turn for a deadline). A latency starts where the
    // client's own millisecond time stamp does (the turn's now) and ends
    // when its answer is read, so its whole ms are the client's figure.
    void turn(std::uint64_t now, bool stop, bool readable, std::uint64_t now_us);

    // The load profile wants one session fewer: the session leaves as at a
    // stop, once it has joined and no result is awaited (a session still
    // connecting or joining joins first; one awaiting a result waits for it
    // within the result limit). Takes effect at the next turn.
    void retire() noexcept { retiring_ = true; }

    SessionPhase phase() const noexcept { return phase_; }
    bool done() const noexcept {
        return phase_ == SessionPhase::ended || phase_ == SessionPhase::failed;
    }
    // Whether the server confirmed the join (the session went active).
    bool has_joined() const noexcept { return joined_; }
    // The socket to wait on (-1 when there is none).
    int fd() const noexcept;
    // Whether the loop should wait for writability as well as readability.
    bool wants_write() const noexcept;
    // The connection a completion ring may take over: one that has joined,
    // plain and not yet driven by completions (null otherwise). Its
    // destruction tells the ring (TcpConnection::CompletionOwner).
    net::TcpConnection* connection_for_ring() noexcept;
    // When the next turn is due without any readiness (UINT64_MAX: none).
    std::uint64_t next_deadline_ms() const noexcept;

    // The loop turns many sessions one after another, each found through a
    // chain of objects of its own; it asks the cache for the next sessions'
    // objects in steps, some turns ahead, each step reading only what the
    // one before asked for (0: this object; 1: its parts; 2: the replica
    // store and the socket's connection; 3: the replica table's index and
    // the bytes that arrived through a completion ring).
    static constexpr int prefetch_steps = 4;
    void prefetch(int step) const noexcept;

private:
    void check_connected(std::uint64_t now);
    void set_up(std::uint64_t now);
    void session_turn(std::uint64_t now, bool stop, bool readable);
    void check_limits(std::uint64_t now);
    void begin_end(std::uint64_t now);
    void finish();
    void fail(const std::string& text);
    void release();
    void count_records();
    CheckStats& check_of(std::string_view verb);

    // SessionObserver
    void joined(const ActiveEvent& active) override;
    void request_sent(MessageType type, std::string_view text, std::uint64_t request,
                      std::uint64_t now) override;
    void result_arrived(const Message& result, std::uint64_t now) override;
    void ping_sent(std::uint64_t request) override;
    void rtt_measured(double rtt_ms, std::uint64_t request) override;

    // A ping under way and when it was sent (request 0: a free place).
    struct PingSent {
        std::uint64_t request = 0;
        std::uint64_t sent_us = 0;
    };

    const SwarmOptions& options_;
    const SwarmTarget& target_;
    std::uint64_t index_;
    std::uint64_t slot_;
    LoadStats& stats_;
    bool retiring_ = false;
    std::vector<std::string> script_;  // with "pause A-B": this session's draws
    SessionPhase phase_ = SessionPhase::idle;
    std::uint64_t start_ms_ = 0;
    std::uint64_t connected_ms_ = 0;
    bool joined_ = false;
    std::string failure_;             // a failure found while the session goes on
    CheckStats* outstanding_ = nullptr;  // the check whose result is awaited
    std::uint64_t outstanding_request_ = 0;  // its request id
    std::uint64_t sent_ms_ = 0;       // when it was sent
    std::uint64_t turn_us_ = 0;       // the current turn's now, in us
    std::uint64_t start_us_ = 0;      // the latencies' time stamps, in us
    std::uint64_t sent_us_ = 0;
    std::array<PingSent, RttProbe::max_pending> pings_{};
    net::Socket socket_;              // while connecting
    std::unique_ptr<EventFile> file_;  // with --events-dir
    std::optional<EventSink> events_;  // to the file, or nowhere
    std::unique_ptr<CountingConnection> connection_;
    std::unique_ptr<MarkerAdapter> adapter_;
    std::unique_ptr<ClientSession> client_;
    std::unique_ptr<SessionTurn> turn_;
};

} // namespace ravo::swarm
