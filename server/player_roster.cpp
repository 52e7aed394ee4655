/*
 * Keeps two parallel vectors sorted by connection number: a binary search over the sessions gives
 * the index, and the same change is made to both.
 */
#include "server/player_roster.hpp"

#include <algorithm>

#include "server/peer_session.hpp"

namespace ravo::server {

void PlayerRoster::add(PeerSession& session, const PlayerRecord& record) {
    const auto at = std::lower_bound(sessions_.begin(), sessions_.end(), session.connection(),
                                     [](const PeerSession* s, std::uint64_t id) { return s->connection() < id; });
    // Goes first, because inserting into sessions_ can invalidate at. Adding connection 5 to 3 and
    // 8 gives index 1 in both.
    players_.insert(players_.begin() + (at - sessions_.begin()), &record);
    sessions_.insert(at, &session);
}

void PlayerRoster::remove(const PeerSession& session) {
    const auto at = std::lower_bound(sessions_.begin(), sessions_.end(), session.connection(),
                                     [](const PeerSession* s, std::uint64_t id) { return s->connection() < id; });
    // The search may land on a higher connection; an absent session changes nothing.
    if (at != sessions_.end() && *at == &session) {
        players_.erase(players_.begin() + (at - sessions_.begin()));
        sessions_.erase(at);
    }
}

} // namespace ravo::server
