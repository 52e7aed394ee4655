#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/client_session.hpp"
#include "client/session/command_input.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/rtt_probe.hpp"
#include "client/session/session_observer.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/connection.hpp"

namespace ravo {

// The settings of a session's turns.
struct TurnSettings {
    std::string login;                                // empty: no login
    const std::vector<std::string>* commands = nullptr; // the script; must outlive the turn
    std::uint32_t duration_ms = 4000;                 // active time before the session ends
    std::uint32_t reload_ms = 0;                      // 0: no simulated world reload
    bool interactive = false;                         // take interactive lines
};

// The one turn of a client session, the same for ravo-client's driver and
// for every ravo-swarm session: receive and tick, the round-trip probe, the
// TLS report, the simulated reload, commands and pauses, the local step
// (own and driven-vehicle states, rendering), the periodic reports and the
// end by duration. The caller decides when a turn runs (every millisecond,
// or at the socket's readiness and the deadline of next_deadline_ms) and
// carries out the end. Events go to `events`; replicas are moved to the
// render tick only when someone reads the markers, that is when the sink is
// enabled. Refers to everything it is given; owns the command input and the
// probe. Installs the session's on_message, on_reject and on_active hooks.
class SessionTurn {
public:
    SessionTurn(TurnSettings settings, MarkerAdapter& adapter, net::Connection& connection,
                ClientSession& session, EventSink& events, SessionObserver* observer = nullptr);
    SessionTurn(const SessionTurn&) = delete;
    SessionTurn& operator=(const SessionTurn&) = delete;

    // One turn at `now`. `stop`: a console signal asks the session to end.
    // `readable` false: the socket has shown nothing to read (a turn for a
    // deadline). Returns true when the session is to end, with reason()
    // "duration", "signal" or "quit". Errors pass out at once.
    bool turn(std::uint64_t now, bool stop, bool readable = true);

    // The start of the end: the "leaving" event with reason(). Whether a
    // Leave is to be sent (a Welcome was accepted) is the caller's to ask.
    void begin_end();
    // The end after leaving (or closing): the stores released, the adapter
    // stopped and the "stopped" event.
    void finish_end();

    // When the next turn is due without any readiness, for a caller that
    // waits for readiness: the session's own deadline, the probe's, the end
    // of a pause, the next report (only when the sink is enabled) and the
    // end of the duration.
    std::uint64_t next_deadline_ms() const noexcept;

    std::string_view reason() const noexcept { return reason_; }
    const CommandInput& commands() const noexcept { return commands_; }
    const RttProbe& probe() const noexcept { return probe_; }

private:
    void on_message(const Message& message, std::uint64_t now);
    void run_probe(std::uint64_t now);
    void simulate_reload(std::uint64_t now);
    bool ended(std::uint64_t now) const;

    TurnSettings settings_;
    MarkerAdapter& adapter_;
    net::Connection& connection_;
    ClientSession& session_;
    EventSink& events_;
    SessionObserver* observer_;
    CommandInput commands_;
    RttProbe probe_;
    bool tls_reported_ = false;
    bool world_lost_done_ = false;
    bool world_ready_done_ = false;
    std::uint64_t last_report_ms_ = 0;
    std::uint64_t last_turn_ms_ = 0;
    std::string_view reason_ = "duration";
};

} // namespace ravo
