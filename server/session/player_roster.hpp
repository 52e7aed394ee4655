#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/world/gameplay.hpp"

namespace ravo::server {

class PeerSession;

// The sessions that have joined (from their BaselineAck on), in connection
// order, with their player records beside them, and how many each client
// address has. Kept as players come and go, so that a command or a count
// never walks every connection.
class PlayerRoster {
public:
    // The session of connection `connection` from the client address
    // `host` joins with the player `record`; the roster keeps the three
    // as given, and never looks into the session.
    void add(PeerSession& session, std::uint64_t connection, std::string_view host, const PlayerRecord& record);
    void remove(const PeerSession& session, std::uint64_t connection, std::string_view host);

    std::size_t size() const { return sessions_.size(); }
    // Players of the client address `host`.
    std::size_t from_host(std::string_view host) const;
    const PlayerList& players() const { return players_; }
    const std::vector<PeerSession*>& sessions() const { return sessions_; }

private:
    std::vector<PeerSession*> sessions_;       // ascending connection number
    std::vector<std::uint64_t> connections_;   // their connection numbers
    PlayerList players_;                       // the same order
    std::map<std::string, std::size_t, std::less<>> by_host_;  // only hosts with players
};

} // namespace ravo::server
