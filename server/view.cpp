/*
 * Chooses which entities a viewer should see and works out what has to change for it. Both steps
 * run on a compact copy of the world, sorted by id and renewed when the world or its revision
 * changes. select scores the copy's entries by distance and leaves their indexes behind, which
 * diff reuses when it is given the same list. diff then stamps copy entries with a running mark,
 * so no table has to be cleared between viewers.
 */
#include "server/view.hpp"

#include <algorithm>
#include <cmath>

namespace ravo::server {
void ViewSelector::refresh(const World& world) {
    // A change that leaves revision() as it was is not picked up here, so the copied positions and
    // entity pointers would stay as they are.
    if (copied_world_ == &world && copied_revision_ == world.revision()) {
        return;
    }
    spots_.clear();
    for (const auto& [id, e] : world.entities()) {
        spots_.push_back(Spot{id, e.generation, e.kind == EntityKind::vehicle ? e.vehicle.controller : 0,
                              &e, e.pose.x, e.pose.y, e.kind, e.shown});
    }
    // The mark tables run parallel to spots_ and must be resized with it, as an index into one is
    // used in the others.
    desired_mark_.assign(spots_.size(), 0);
    known_mark_.assign(spots_.size(), 0);
    known_generation_.assign(spots_.size(), 0);
    copied_world_ = &world;
    copied_revision_ = world.revision();
}

// Binary search, so spots_ must be ascending by id. An absent id gives spots_.size(), which
// callers have to test before indexing.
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

// Puts the `count` best candidates in order at the front and leaves the rest unsorted behind them,
// so callers may read just that front part. `count` must not exceed the size. Equal scores fall
// back to the index, which keeps the choice the same from call to call.
void ViewSelector::take_nearest(std::vector<Candidate>& candidates, std::size_t count) {
    const auto order = [](const Candidate& a, const Candidate& b) {
        return a.score < b.score || (a.score == b.score && a.index < b.index);
    };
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
    desired_index_.clear();
    players_.clear();
    vehicles_.clear();
    pinned_.clear();
    const std::size_t own_index = index_of(own_entity);
    // Without an own entity in the world, distances are measured from the origin and no own avatar
    // is put first.
    const bool own = own_index < spots_.size();
    const float ox = own ? spots_[own_index].x : 0.0f;
    const float oy = own ? spots_[own_index].y : 0.0f;
    // Both the copy and the known entities are in ascending order: one walk
    // tells which candidates are known.
    auto next_known = known.begin();
    for (std::size_t i = 0; i < spots_.size(); ++i) {
        const Spot& e = spots_[i];
        const auto index = static_cast<std::uint32_t>(i);
        if (i == own_index) {
            continue;
        }
        if (e.kind == EntityKind::vehicle) {
            if (!with_vehicles) {
                continue;
            }
            // Controller 0 is also what an undriven entry may hold, so a viewer with player 0 must
            // not match on it.
            if (own_player != 0 && e.controller == own_player) {
                pinned_.push_back(index);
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
            // With a hysteresis of 4, a known entity 12 units away scores 8: a newcomer at 9 does
            // not displace it, one at 7 does. This stops entities at the edge from flickering in
            // and out.
            score -= limits_.hysteresis;
        }
        (e.kind == EntityKind::vehicle ? vehicles_ : players_).push_back({score, index});
    }
    if (own) {
        desired_index_.push_back(own_index);
    }
    const std::size_t player_room =
        limits_.replicas > desired_index_.size() ? limits_.replicas - desired_index_.size() : 0;
    const std::size_t players = std::min(player_room, players_.size());
    take_nearest(players_, players);
    // Driven vehicles use up the vehicle room but are not cut by it: if they exceed the limit, the
    // room is 0 and they all stay.
    const std::size_t vehicle_room =
        limits_.vehicles > pinned_.size() ? limits_.vehicles - pinned_.size() : 0;
    const std::size_t vehicles = std::min(vehicle_room, vehicles_.size());
    take_nearest(vehicles_, vehicles);
    // Nearest first across both kinds, so that a capped baseline holds the
    // nearest entities; driven vehicles come right after the own avatar.
    desired_index_.insert(desired_index_.end(), pinned_.begin(), pinned_.end());
    std::size_t p = 0;
    std::size_t v = 0;
    // Merges the two sorted front parts, with ties going to the lower index as in take_nearest.
    while (p < players || v < vehicles) {
        if (v >= vehicles ||
            (p < players && (players_[p].score < vehicles_[v].score ||
                             (players_[p].score == vehicles_[v].score && players_[p].index < vehicles_[v].index)))) {
            desired_index_.push_back(players_[p++].index);
        } else {
            desired_index_.push_back(vehicles_[v++].index);
        }
    }
    for (std::size_t i : desired_index_) {
        desired.push_back(spots_[i].id);
    }
}

// Makes desired_index_ match `desired`. The indexes left by select are kept if each still names
// the same id; otherwise, after another viewer's select or a new copy, each id is looked up again.
void ViewSelector::index_desired(const std::vector<std::uint64_t>& desired) {
    if (desired_index_.size() == desired.size()) {
        bool same = true;
        for (std::size_t k = 0; k < desired.size() && same; ++k) {
            same = desired_index_[k] < spots_.size() && spots_[desired_index_[k]].id == desired[k];
        }
        if (same) {
            return;
        }
    }
    desired_index_.clear();
    for (std::uint64_t id : desired) {
        desired_index_.push_back(index_of(id));
    }
}

void ViewSelector::diff(const World& world, const KnownEntities& known,
                        const std::vector<std::uint64_t>& desired, ViewDiff& diff) {
    refresh(world);
    index_desired(desired);
    diff.clear();
    // A new mark value makes the stamps of earlier calls stale at once, in place of refilling both
    // tables.
    ++mark_;
    for (std::size_t i : desired_index_) {
        if (i < spots_.size()) {
            desired_mark_[i] = mark_;
        }
    }
    std::size_t i = 0;
    // Known entities and the copy are both ascending by id, so a single forward walk pairs them
    // up.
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
        const bool is_desired = desired_mark_[i] == mark_;
        // A known generation 3 that is now 4 is a different life of the same id: (id, 3) retires
        // and, if desired, the id enters anew.
        if (spots_[i].generation != generation) {
            diff.retire_world.emplace_back(id, generation);
            if (is_desired) {
                diff.enter.push_back(id);
                diff.enter_entities.push_back(spots_[i].entity);
            }
        } else if (!is_desired) {
            diff.retire_view.emplace_back(id, generation);
        }
    }
    for (std::size_t d : desired_index_) {
        if (d == spots_.size()) {
            continue;  // not in the world: never desired by select
        }
        // Entries are taken in desired order, nearest first. A generation mismatch matches neither
        // branch, because the walk above has already queued its enter.
        if (known_mark_[d] != mark_) {
            diff.enter.push_back(spots_[d].id);
            diff.enter_entities.push_back(spots_[d].entity);
        } else if (spots_[d].generation == known_generation_[d]) {
            diff.update.push_back(spots_[d].id);
            diff.update_entities.push_back(spots_[d].entity);
        }
    }
}

} // namespace ravo::server
