#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/net/connection.hpp"
#include "shared/net/tcp_connection.hpp"
#include "server/net/admission.hpp"
#include "server/session/peer_session.hpp"

namespace ravo::server {

// One accepted connection: its transport, its readiness interest and the
// protocol session on it.
struct Peer {
    Peer(SessionServices& services, std::uint64_t id, std::string address, std::string host, std::uint64_t now)
        : id(id), session(services, id, std::move(address), std::move(host), now) {
        ticket.connection = id;
        ticket.host = session.host();
    }

    std::uint64_t id = 0;                        // connection number, from 1
    std::unique_ptr<net::Connection> connection;
    int fd = -1;                                 // socket for readiness waits; -1: unknown
    const net::TcpConnection* tcp = nullptr;     // the connection as TCP, when it is
    std::uint32_t watched = 0;                   // readiness interest registered; 0: none
    bool player_set = false;                     // waits among the players (once active), not the joining
    bool touched = false;                        // interest to be looked at before the next wait
    int io = -1;                                 // the I/O thread that holds the connection; -1: none
    bool io_touched = false;                     // events of its I/O thread were handled this turn
    Admission::Ticket ticket;                    // its place among the connections that have not joined
    std::size_t frame_limit = 0;                 // the limit last given to the connection
    PeerSession session;
};

} // namespace ravo::server
