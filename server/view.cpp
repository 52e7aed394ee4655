#include "server/view.hpp"

#include <algorithm>
#include <cmath>

namespace ravo::server {

void ViewSelector::select(const World& world, std::uint64_t own_entity, std::uint64_t own_player,
                          bool with_vehicles, const KnownEntities& known,
                          std::vector<std::uint64_t>& desired) {
    desired.clear();
    players_.clear();
    vehicles_.clear();
    const Entity* own = world.find(own_entity);
    const float ox = own != nullptr ? own->pose.x : 0.0f;
    const float oy = own != nullptr ? own->pose.y : 0.0f;
    pinned_.clear();
    for (const auto& [id, e] : world.entities()) {
        if (id == own_entity) {
            continue;
        }
        if (e.kind == EntityKind::vehicle) {
            if (!with_vehicles) {
                continue;
            }
            if (own_player != 0 && e.vehicle.controller == own_player) {
                pinned_.push_back(id);
                continue;
            }
        } else if (!e.shown) {
            continue;
        }
        const float dx = e.pose.x - ox;
        const float dy = e.pose.y - oy;
        float score = std::sqrt(dx * dx + dy * dy);
        if (known.count(id) != 0) {
            score -= limits_.hysteresis;
        }
        (e.kind == EntityKind::vehicle ? vehicles_ : players_).push_back({score, id});
    }
    const auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.score < b.score || (a.score == b.score && a.id < b.id);
    };
    if (own != nullptr) {
        desired.push_back(own_entity);
    }
    const std::size_t player_room = limits_.replicas > desired.size() ? limits_.replicas - desired.size() : 0;
    const std::size_t players = std::min(player_room, players_.size());
    std::partial_sort(players_.begin(), players_.begin() + static_cast<std::ptrdiff_t>(players),
                      players_.end(), nearer);
    const std::size_t vehicle_room =
        limits_.vehicles > pinned_.size() ? limits_.vehicles - pinned_.size() : 0;
    const std::size_t vehicles = std::min(vehicle_room, vehicles_.size());
    std::partial_sort(vehicles_.begin(), vehicles_.begin() + static_cast<std::ptrdiff_t>(vehicles),
                      vehicles_.end(), nearer);
    // Nearest first across both kinds, so that a capped baseline holds the
    // nearest entities; driven vehicles come right after the own avatar.
    desired.insert(desired.end(), pinned_.begin(), pinned_.end());
    std::size_t p = 0;
    std::size_t v = 0;
    while (p < players || v < vehicles) {
        if (v >= vehicles || (p < players && nearer(players_[p], vehicles_[v]))) {
            desired.push_back(players_[p++].id);
        } else {
            desired.push_back(vehicles_[v++].id);
        }
    }
}

void diff_view(const World& world, const KnownEntities& known,
               const std::vector<std::uint64_t>& desired, ViewDiff& diff) {
    diff.clear();
    const auto is_desired = [&desired](std::uint64_t id) {
        return std::find(desired.begin(), desired.end(), id) != desired.end();
    };
    for (const auto& [id, generation] : known) {
        const Entity* e = world.find(id);
        if (e == nullptr) {
            diff.retire_world.emplace_back(id, generation);
        } else if (e->generation != generation) {
            diff.retire_world.emplace_back(id, generation);
            if (is_desired(id)) {
                diff.enter.push_back(id);
            }
        } else if (!is_desired(id)) {
            diff.retire_view.emplace_back(id, generation);
        }
    }
    for (std::uint64_t id : desired) {
        const auto found = known.find(id);
        if (found == known.end()) {
            diff.enter.push_back(id);
        } else if (world.find(id)->generation == found->second) {
            diff.update.push_back(id);
        }
    }
}

} // namespace ravo::server
