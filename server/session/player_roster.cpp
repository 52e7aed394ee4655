/*
 * Keeps three vectors in step, sorted by connection number, so that one index means the same
 * player in each. Adding and removing both find that index by binary search in connections_ and
 * also adjust the count per host.
 */
#include "server/session/player_roster.hpp"

#include <algorithm>

namespace ravo::server {

void PlayerRoster::add(PeerSession& session, std::uint64_t connection, std::string_view host,
                       const PlayerRecord& record) {
    const auto at = std::lower_bound(connections_.begin(), connections_.end(), connection);
    // An index, because each vector needs its own iterator: adding 5 to connections 3 and 9 gives
    // place 1 in all three.
    const auto place = at - connections_.begin();
    players_.insert(players_.begin() + place, &record);
    sessions_.insert(sessions_.begin() + place, &session);
    connections_.insert(at, connection);
    const auto known = by_host_.find(host);
    if (known != by_host_.end()) {
        ++known->second;
    } else {
        by_host_.emplace(std::string(host), 1);
    }
}

void PlayerRoster::remove(const PeerSession& session, std::uint64_t connection, std::string_view host) {
    const auto at = std::lower_bound(connections_.begin(), connections_.end(), connection);
    const auto place = at - connections_.begin();
    // leave_world also calls this for sessions that never joined, which must leave both the lists
    // and the host count untouched.
    if (at != connections_.end() && *at == connection && sessions_[static_cast<std::size_t>(place)] == &session) {
        players_.erase(players_.begin() + place);
        sessions_.erase(sessions_.begin() + place);
        connections_.erase(at);
        const auto known = by_host_.find(host);
        if (known != by_host_.end() && --known->second == 0) {
            by_host_.erase(known);
        }
    }
}

std::size_t PlayerRoster::from_host(std::string_view host) const {
    const auto found = by_host_.find(host);
    return found == by_host_.end() ? 0 : found->second;
}

} // namespace ravo::server
