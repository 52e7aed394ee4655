#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "server/world/gameplay.hpp"
#include "server/world/entity_records.hpp"
#include "server/session/ending.hpp"
#include "server/session/outgoing_record.hpp"
#include "server/session/peer_phase.hpp"
#include "server/session/session_services.hpp"
#include "server/session/session_limits.hpp"
#include "server/session/view_sync.hpp"

namespace ravo::server {

// One connection's side of the protocol, with no socket and no clock: it is
// fed the records that arrived and the time, and answers with the records
// to send and, once it is over, how the connection ends. Its time limits
// are kept by a SessionLimits, what the client knows of the world by a
// ViewSync. The server moves the outgoing records to the connection and
// closes it when the phase is closed.
class PeerSession {
public:
    PeerSession(SessionServices& services, std::uint64_t connection, std::string address,
                std::string host, std::uint64_t now);
    ~PeerSession();
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    // Turns the connection away at once: a Reject 2 "too many connections",
    // then closing once it is written and the peer's first record (or its
    // close) has been taken in.
    void turn_away(std::uint64_t now);

    // A newcomer takes the place of this connection, which has not sent a
    // whole record yet: it is told "too many connections" (Reject 2) before
    // it is closed when `tell`, else closed at once.
    void displace(bool tell, std::uint64_t now);

    // Whether the connection runs TLS; told before records are handed in.
    void set_secure(bool secure) { secure_ = secure; }

    // One complete record from the peer.
    void receive(std::string_view record, std::uint64_t now);
    // The peer has closed its side.
    void peer_closed(std::uint64_t now);
    // The transport failed: ends the connection as dropped with `error`,
    // telling the peer with a Reject of `reason` when there is one.
    void fail(const std::string& error, std::optional<RejectReason> reason, std::uint64_t now);
    // Whether everything handed to the transport has been written.
    void output_drained(bool drained, std::uint64_t now);
    // Ends the connection when one of its time limits has passed.
    void check_limits(std::uint64_t now);
    // Brings the client's picture of the world up to date (joined sessions
    // after their baseline, once per tick).
    void sync_view();
    // The server is shutting down: a Reject 8 to every session that has
    // said Hello, then the end.
    void shutdown(std::uint64_t now);

    // Records for the peer queued since they were last taken (answers,
    // views, notices); the caller empties it.
    std::vector<OutgoingRecord>& outgoing() { return outgoing_; }
    // The largest first frame this connection may send now.
    std::size_t frame_limit() const;

    PeerPhase phase() const { return phase_; }
    bool synced() const { return synced_; }
    bool in_world() const { return in_world_; }
    // Counted as a player (from the BaselineAck on, until it ends).
    bool joined() const { return joined_; }
    // A whole record has arrived.
    bool any_record() const { return any_record_; }
    const Ending& ending() const { return ending_; }
    std::uint64_t connection() const { return connection_; }
    const std::string& address() const { return address_; }
    const std::string& host() const { return host_; }
    std::uint64_t session() const { return session_; }
    std::uint64_t granted() const { return granted_; }
    std::uint64_t control_token() const { return control_; }
    const PlayerRecord& record() const { return record_; }
    const KnownEntities& known() const { return view_.known(); }

    // A Notice from another player's command (active sessions with gameplay).
    void notice(std::string_view text);
    // Whether a command of this session has given other sessions a Notice
    // since the last call: their outgoing records are to be written too.
    bool take_told_others() { return std::exchange(told_others_, false); }

private:
    void handle(const Message& message, std::uint64_t now);
    void on_first_record(const Message& message, std::uint64_t now);
    void on_hello(const Message& hello, std::uint64_t now);
    void on_status_query(const Message& query, std::uint64_t now);
    void on_join(const Message& join);
    void on_baseline_ack(const Message& ack, std::uint64_t now);
    // Why a player more does not fit ("server full", or the address has its
    // share); null when it does.
    const char* no_room() const;
    void on_client_state(const Message& state, std::uint64_t now);
    void on_login(const Message& login);
    void on_command(const Message& command);
    void log_reply(const CommandReply& reply, const std::string& text);
    // ProtocolError unless gameplay was granted / the record names this session.
    void expect_gameplay(const Message& message) const;
    void expect_session(const Message& message) const;
    void send_result(std::uint64_t request, const CommandReply& reply);

    void send(const Message& message, std::uint64_t key = 0);
    void reject(RejectReason reason, const std::string& detail, std::uint64_t now);
    void drop(const std::string& error, std::optional<RejectReason> reason, std::uint64_t now);
    void depart(const std::string& reason);
    void leave_world();
    void linger(std::uint64_t now);
    void close();
    void send_baseline();
    RecordAudience audience() const;
    Viewer viewer() const;

    SessionServices& services_;
    std::uint64_t connection_;
    std::string address_;  // "a.b.c.d:port" of the peer
    std::string host_;     // "a.b.c.d"
    PeerPhase phase_ = PeerPhase::awaiting_hello;
    Ending ending_;
    std::vector<OutgoingRecord> outgoing_;
    Message incoming_;                      // the record being handled
    bool secure_ = false;
    bool any_record_ = false;                // a whole record has arrived
    bool turned_away_ = false;
    bool told_others_ = false;               // other sessions were given a Notice
    SessionLimits limits_;                  // time limits and the record rate

    // Session, from the Welcome on.
    std::uint64_t session_ = 0;
    std::uint64_t control_ = 0;             // the own avatar's control token
    std::uint64_t granted_ = 0;
    std::string profile_;                   // compatibility host profile
    std::uint64_t baseline_tick_ = 0;
    bool synced_ = false;                   // baseline sent: view kept in sync every tick
    bool ready_ = false;                    // first ClientState received
    bool in_world_ = false;                 // an avatar exists for this player
    bool joined_ = false;                   // counted among the players (the roster)
    PlayerRecord record_;                   // player, entity, name, login
    ViewSync view_;                         // what the client knows of the world
};

} // namespace ravo::server
