#include "server/session/player_roster.hpp"

#include <algorithm>

#include "server/session/peer_session.hpp"

namespace ravo::server {

void PlayerRoster::add(PeerSession& session, const PlayerRecord& record) {
    const auto at = std::lower_bound(sessions_.begin(), sessions_.end(), session.connection(),
                                     [](const PeerSession* s, std::uint64_t id) { return s->connection() < id; });
    players_.insert(players_.begin() + (at - sessions_.begin()), &record);
    sessions_.insert(at, &session);
    ++by_host_[session.host()];
}

void PlayerRoster::remove(const PeerSession& session) {
    const auto at = std::lower_bound(sessions_.begin(), sessions_.end(), session.connection(),
                                     [](const PeerSession* s, std::uint64_t id) { return s->connection() < id; });
    if (at != sessions_.end() && *at == &session) {
        players_.erase(players_.begin() + (at - sessions_.begin()));
        sessions_.erase(at);
        const auto host = by_host_.find(session.host());
        if (host != by_host_.end() && --host->second == 0) {
            by_host_.erase(host);
        }
    }
}

std::size_t PlayerRoster::from_host(std::string_view host) const {
    const auto found = by_host_.find(host);
    return found == by_host_.end() ? 0 : found->second;
}

} // namespace ravo::server
