#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/net/connection.hpp"
#include "server/gameplay.hpp"
#include "server/view.hpp"

namespace ravo::server {

// Where a connection stands in the protocol.
enum class PeerPhase {
    awaiting_hello,  // accepted; the first record decides: Hello or StatusQuery
    awaiting_join,   // Welcome sent
    awaiting_ack,    // baseline sent; live records flow
    active,          // SessionActive sent
    closing,         // a final record queued; closed once written (or after a grace time)
};

// One accepted connection and, once welcomed, the session and player on it.
struct Peer {
    std::uint64_t id = 0;                        // connection number, from 1
    std::unique_ptr<net::Connection> connection;
    int fd = -1;                                 // socket for readiness waits; -1: unknown
    std::string address;                         // "a.b.c.d:port" of the peer
    std::string host;                            // "a.b.c.d" (status query rate)
    PeerPhase phase = PeerPhase::awaiting_hello;
    std::uint64_t accepted_ms = 0;
    std::uint64_t last_record_ms = 0;
    std::uint64_t close_deadline_ms = 0;         // closing: end it by then
    std::uint64_t stalled_since_ms = 0;          // output not drained since; 0 = drained
    std::uint64_t window_start_ms = 0;           // record rate window
    std::uint32_t window_records = 0;
    bool doomed = false;                         // to be destroyed at the end of the turn
    std::uint32_t watched = 0;                   // readiness interest registered; 0: none
    bool touched = false;                        // interest to be looked at before the next wait

    // Session, from the Welcome on.
    std::uint64_t session = 0;
    std::uint64_t control = 0;                   // the own avatar's control token
    std::uint64_t granted = 0;
    std::string profile;                         // compatibility host profile
    std::uint64_t baseline_tick = 0;
    bool synced = false;                         // baseline sent: view kept in sync every tick
    bool ready = false;                          // first ClientState received
    bool in_world = false;                       // an avatar exists for this player
    PlayerRecord record;                         // player, entity, name, login
    KnownEntities known;                         // what the client has been told
};

} // namespace ravo::server
