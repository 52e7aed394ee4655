#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/gameplay.hpp"

namespace ravo::server {

class PeerSession;

// The sessions that have a player in the world, in connection order, with
// their player records beside them. Kept as players come and go, so that a
// command or a count never walks every connection.
class PlayerRoster {
public:
    void add(PeerSession& session, const PlayerRecord& record);
    void remove(const PeerSession& session);

    std::size_t size() const { return sessions_.size(); }
    const PlayerList& players() const { return players_; }
    const std::vector<PeerSession*>& sessions() const { return sessions_; }

private:
    std::vector<PeerSession*> sessions_;  // ascending connection number
    PlayerList players_;                  // the same order
};

} // namespace ravo::server
