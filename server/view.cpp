#include "server/view.hpp"

#include <algorithm>
#include <cmath>

namespace ravo::server {
namespace {

bool nearer(float a_score, std::uint64_t a_id, float b_score, std::uint64_t b_id) {
    return a_score < b_score || (a_score == b_score && a_id < b_id);
}

} // namespace

void ViewSelector::refresh(const World& world) {
    if (copied_world_ == &world && copied_revision_ == world.revision()) {
        return;
    }
    spots_.clear();
    for (const auto& [id, e] : world.entities()) {
        spots_.push_back(Spot{id, e.generation, e.kind == EntityKind::vehicle ? e.vehicle.controller : 0,
                              &e, e.pose.x, e.pose.y, e.kind, e.shown});
    }
    desired_mark_.assign(spots_.size(), 0);
    known_mark_.assign(spots_.size(), 0);
    known_generation_.assign(spots_.size(), 0);
    copied_world_ = &world;
    copied_revision_ = world.revision();
}

std::size_t ViewSelector::index_of(std::uint64_t id) const {
    const auto found = std::lower_bound(spots_.begin(), spots_.end(), id,
                                        [](const Spot& spot, std::uint64_t key) { return spot.id < key; });
    return found != spots_.end() && found->id == id ? static_cast<std::size_t>(found - spots_.begin())
                                                    : spots_.size();
}

const Entity* ViewSelector::entity(const World& world, std::uint64_t id) {
    refresh(world);
    const std::size_t i = index_of(id);
    return i < spots_.size() ? spots_[i].entity : nullptr;
}

void ViewSelector::take_nearest(std::vector<Candidate>& candidates, std::size_t count) {
    const auto order = [](const Candidate& a, const Candidate& b) { return nearer(a.score, a.id, b.score, b.id); };
    const auto first = candidates.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    if (count < candidates.size()) {
        std::nth_element(first, last, candidates.end(), order);
    }
    std::sort(first, last, order);
}

void ViewSelector::select(const World& world, std::uint64_t own_entity, std::uint64_t own_player,
                          bool with_vehicles, const KnownEntities& known,
                          std::vector<std::uint64_t>& desired) {
    refresh(world);
    desired.clear();
    players_.clear();
    vehicles_.clear();
    pinned_.clear();
    const std::size_t own_index = index_of(own_entity);
    const bool own = own_index < spots_.size();
    const float ox = own ? spots_[own_index].x : 0.0f;
    const float oy = own ? spots_[own_index].y : 0.0f;
    // Both the copy and the known entities are in ascending order: one walk
    // tells which candidates are known.
    auto next_known = known.begin();
    for (const Spot& e : spots_) {
        if (e.id == own_entity) {
            continue;
        }
        if (e.kind == EntityKind::vehicle) {
            if (!with_vehicles) {
                continue;
            }
            if (own_player != 0 && e.controller == own_player) {
                pinned_.push_back(e.id);
                continue;
            }
        } else if (!e.shown) {
            continue;
        }
        const float dx = e.x - ox;
        const float dy = e.y - oy;
        float score = std::sqrt(dx * dx + dy * dy);
        while (next_known != known.end() && next_known->first < e.id) {
            ++next_known;
        }
        if (next_known != known.end() && next_known->first == e.id) {
            score -= limits_.hysteresis;
        }
        (e.kind == EntityKind::vehicle ? vehicles_ : players_).push_back({score, e.id});
    }
    if (own) {
        desired.push_back(own_entity);
    }
    const std::size_t player_room = limits_.replicas > desired.size() ? limits_.replicas - desired.size() : 0;
    const std::size_t players = std::min(player_room, players_.size());
    take_nearest(players_, players);
    const std::size_t vehicle_room =
        limits_.vehicles > pinned_.size() ? limits_.vehicles - pinned_.size() : 0;
    const std::size_t vehicles = std::min(vehicle_room, vehicles_.size());
    take_nearest(vehicles_, vehicles);
    // Nearest first across both kinds, so that a capped baseline holds the
    // nearest entities; driven vehicles come right after the own avatar.
    desired.insert(desired.end(), pinned_.begin(), pinned_.end());
    std::size_t p = 0;
    std::size_t v = 0;
    while (p < players || v < vehicles) {
        if (v >= vehicles ||
            (p < players && nearer(players_[p].score, players_[p].id, vehicles_[v].score, vehicles_[v].id))) {
            desired.push_back(players_[p++].id);
        } else {
            desired.push_back(vehicles_[v++].id);
        }
    }
}

void ViewSelector::diff(const World& world, const KnownEntities& known,
                        const std::vector<std::uint64_t>& desired, ViewDiff& diff) {
    refresh(world);
    diff.clear();
    ++mark_;
    for (std::uint64_t id : desired) {
        const std::size_t i = index_of(id);
        if (i < spots_.size()) {
            desired_mark_[i] = mark_;
        }
    }
    const auto is_desired = [&](std::size_t i) { return i < spots_.size() && desired_mark_[i] == mark_; };
    std::size_t i = 0;
    for (const auto& [id, generation] : known) {
        while (i < spots_.size() && spots_[i].id < id) {
            ++i;
        }
        if (i == spots_.size() || spots_[i].id != id) {
            diff.retire_world.emplace_back(id, generation);
            continue;
        }
        known_mark_[i] = mark_;
        known_generation_[i] = generation;
        if (spots_[i].generation != generation) {
            diff.retire_world.emplace_back(id, generation);
            if (is_desired(i)) {
                diff.enter.push_back(id);
            }
        } else if (!is_desired(i)) {
            diff.retire_view.emplace_back(id, generation);
        }
    }
    for (std::uint64_t id : desired) {
        const std::size_t d = index_of(id);
        if (d == spots_.size()) {
            continue;  // not in the world: never desired by select
        }
        if (known_mark_[d] != mark_) {
            diff.enter.push_back(id);
        } else if (spots_[d].generation == known_generation_[d]) {
            diff.update.push_back(id);
        }
    }
}

} // namespace ravo::server
