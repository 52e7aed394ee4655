#include "server/world/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ravo::server {
void ViewSelector::refresh(const World& world) {
    if (copied_world_ == &world && copied_revision_ == world.revision()) {
        return;
    }
    spots_.clear();
    for (const auto& [id, e] : world.entities()) {
        spots_.push_back(Spot{id, e.generation, e.kind == EntityKind::vehicle ? e.vehicle.controller : 0,
                              &e, e.pose.x, e.pose.y, e.kind, e.shown, e.relocated,
                              e.kind == EntityKind::vehicle && e.vehicle.control_token != 0});
    }
    build_index();
    build_grid();
    desired_mark_.assign(spots_.size(), 0);
    known_mark_.assign(spots_.size(), 0);
    known_generation_.assign(spots_.size(), 0);
    copied_world_ = &world;
    copied_revision_ = world.revision();
}

namespace {

// Spreads the bits of an entity id over the whole word (a 64-bit finaliser).
std::uint64_t spread(std::uint64_t id) {
    id ^= id >> 33;
    id *= 0xff51afd7ed558ccdull;
    id ^= id >> 33;
    return id;
}

} // namespace

void ViewSelector::build_index() {
    std::size_t slots = 16;
    while (slots < 2 * spots_.size()) {
        slots *= 2;
    }
    slot_mask_ = slots - 1;
    slot_index_.assign(slots, no_slot);
    for (std::size_t i = 0; i < spots_.size(); ++i) {
        std::size_t slot = spread(spots_[i].id) & slot_mask_;
        while (slot_index_[slot] != no_slot) {
            slot = (slot + 1) & slot_mask_;
        }
        slot_index_[slot] = static_cast<std::uint32_t>(i);
    }
}

std::size_t ViewSelector::index_of(std::uint64_t id) const {
    if (slot_index_.empty()) {
        return spots_.size();
    }
    for (std::size_t slot = spread(id) & slot_mask_;; slot = (slot + 1) & slot_mask_) {
        const std::uint32_t i = slot_index_[slot];
        if (i == no_slot) {
            return spots_.size();
        }
        if (spots_[i].id == id) {
            return i;
        }
    }
}

const Entity* ViewSelector::entity(const World& world, std::uint64_t id) {
    refresh(world);
    const std::size_t i = index_of(id);
    return i < spots_.size() ? spots_[i].entity : nullptr;
}

bool ViewSelector::position(const World& world, std::uint64_t id, float& x, float& y) {
    refresh(world);
    const std::size_t i = index_of(id);
    if (i == spots_.size()) {
        return false;
    }
    x = spots_[i].x;
    y = spots_[i].y;
    return true;
}

void ViewSelector::take_nearest(std::vector<Candidate>& candidates, std::size_t count) {
    const auto first = candidates.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    if (count < candidates.size()) {
        std::nth_element(first, last, candidates.end(), nearer);
    }
    std::sort(first, last, nearer);
}

void ViewSelector::build_grid() {
    vehicle_spots_.clear();
    grid_items_.clear();
    float left = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float top = 0.0f;
    std::size_t count = 0;
    for (std::size_t i = 0; i < spots_.size(); ++i) {
        const Spot& e = spots_[i];
        if (e.kind == EntityKind::vehicle) {
            vehicle_spots_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        if (!e.shown) {
            continue;
        }
        left = count == 0 ? e.x : std::min(left, e.x);
        right = count == 0 ? e.x : std::max(right, e.x);
        bottom = count == 0 ? e.y : std::min(bottom, e.y);
        top = count == 0 ? e.y : std::max(top, e.y);
        ++count;
    }
    // About one entity to a cell when they are spread evenly, and never
    // more cells than four per entity.
    const double width = static_cast<double>(right) - left;
    const double height = static_cast<double>(top) - bottom;
    double cell = std::max(std::sqrt(width * height / static_cast<double>(std::max<std::size_t>(count, 1)) * 1.0), 1.0);
    const auto cells_across = [](double extent, double size) {
        return static_cast<std::size_t>(extent / size) + 1;
    };
    while (cells_across(width, cell) * cells_across(height, cell) > 4 * count + 16) {
        cell *= 2.0;
    }
    cell_size_ = static_cast<float>(cell);
    grid_left_ = left;
    grid_bottom_ = bottom;
    grid_x_ = cells_across(width, cell);
    grid_y_ = cells_across(height, cell);
    // Counting sort of the entities by cell.
    grid_start_.assign(grid_x_ * grid_y_ + 1, 0);
    const auto cell_of = [this](const Spot& e) {
        const auto x = std::min(static_cast<std::size_t>((e.x - grid_left_) / cell_size_), grid_x_ - 1);
        const auto y = std::min(static_cast<std::size_t>((e.y - grid_bottom_) / cell_size_), grid_y_ - 1);
        return y * grid_x_ + x;
    };
    for (const Spot& e : spots_) {
        if (e.kind != EntityKind::vehicle && e.shown) {
            ++grid_start_[cell_of(e) + 1];
        }
    }
    for (std::size_t c = 1; c < grid_start_.size(); ++c) {
        grid_start_[c] += grid_start_[c - 1];
    }
    grid_items_.resize(count);
    cell_fill_.assign(grid_start_.begin(), grid_start_.end() - 1);
    for (std::size_t i = 0; i < spots_.size(); ++i) {
        const Spot& e = spots_[i];
        if (e.kind != EntityKind::vehicle && e.shown) {
            grid_items_[cell_fill_[cell_of(e)]++] = static_cast<std::uint32_t>(i);
        }
    }
}

void ViewSelector::consider(std::uint32_t index, float ox, float oy) {
    const Spot& e = spots_[index];
    const float dx = e.x - ox;
    const float dy = e.y - oy;
    float score = std::sqrt(dx * dx + dy * dy);
    if (known_mark_[index] == mark_) {
        score -= limits_.hysteresis;
    }
    (e.kind == EntityKind::vehicle ? vehicles_ : players_).push_back({score, index});
}

void ViewSelector::gather_players(float ox, float oy, std::size_t own_index, std::size_t need) {
    if (need == 0 || grid_items_.empty()) {
        return;
    }
    const auto clamp_cell = [](float at, float origin, float size, std::size_t cells) {
        const float cell = std::floor((at - origin) / size);
        return cell <= 0.0f ? std::ptrdiff_t{0}
                            : std::min(static_cast<std::ptrdiff_t>(cell), static_cast<std::ptrdiff_t>(cells) - 1);
    };
    const std::ptrdiff_t cx = clamp_cell(ox, grid_left_, cell_size_, grid_x_);
    const std::ptrdiff_t cy = clamp_cell(oy, grid_bottom_, cell_size_, grid_y_);
    const auto gx = static_cast<std::ptrdiff_t>(grid_x_);
    const auto gy = static_cast<std::ptrdiff_t>(grid_y_);
    const auto take_cell = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        const std::size_t c = static_cast<std::size_t>(y) * grid_x_ + static_cast<std::size_t>(x);
        for (std::uint32_t k = grid_start_[c]; k < grid_start_[c + 1]; ++k) {
            const std::uint32_t index = grid_items_[k];
            if (index != own_index && known_mark_[index] != mark_) {
                consider(index, ox, oy);
            }
        }
    };
    // The ring of cells at distance r: whole rows at its top and bottom,
    // the two end cells of the rows between.
    const auto take_ring = [&](std::ptrdiff_t r) {
        const std::ptrdiff_t x0 = cx - r;
        const std::ptrdiff_t x1 = cx + r;
        const std::ptrdiff_t y0 = cy - r;
        const std::ptrdiff_t y1 = cy + r;
        for (std::ptrdiff_t y = std::max(y0, std::ptrdiff_t{0}); y <= std::min(y1, gy - 1); ++y) {
            if (y == y0 || y == y1) {
                for (std::ptrdiff_t x = std::max(x0, std::ptrdiff_t{0}); x <= std::min(x1, gx - 1); ++x) {
                    take_cell(x, y);
                }
                continue;
            }
            if (x0 >= 0) {
                take_cell(x0, y);
            }
            if (x1 <= gx - 1 && x1 != x0) {
                take_cell(x1, y);
            }
        }
    };
    // How near the square of rings 0..r comes to the viewer from outside:
    // nothing beyond it is nearer. Sides at the grid's edge have nothing
    // beyond them; when all are there, the whole grid has been looked at.
    const auto border = [&](std::ptrdiff_t r, bool& whole) {
        float nearest = std::numeric_limits<float>::max();
        whole = true;
        if (cx - r > 0) {
            whole = false;
            nearest = std::min(nearest, ox - (grid_left_ + static_cast<float>(cx - r) * cell_size_));
        }
        if (cx + r < gx - 1) {
            whole = false;
            nearest = std::min(nearest, grid_left_ + static_cast<float>(cx + r + 1) * cell_size_ - ox);
        }
        if (cy - r > 0) {
            whole = false;
            nearest = std::min(nearest, oy - (grid_bottom_ + static_cast<float>(cy - r) * cell_size_));
        }
        if (cy + r < gy - 1) {
            whole = false;
            nearest = std::min(nearest, grid_bottom_ + static_cast<float>(cy + r + 1) * cell_size_ - oy);
        }
        return nearest;
    };
    // Rings until there are enough candidates...
    std::ptrdiff_t r = 0;
    bool whole = false;
    for (;; ++r) {
        take_ring(r);
        border(r, whole);
        if (whole) {
            return;
        }
        if (players_.size() >= need) {
            break;
        }
    }
    // ... then until the border lies beyond the n-th nearest of them. The
    // known entities were all scored first; any other beyond the border
    // scores at least the border. More candidates only bring the n-th
    // nearer, so one bound serves. The margin covers rounding of the
    // scores; squared distances are compared, so no root is taken.
    const auto kth = players_.begin() + static_cast<std::ptrdiff_t>(need - 1);
    std::nth_element(players_.begin(), kth, players_.end(), nearer);
    const float reach = std::max(kth->score, 0.0f) + 0.01f + std::abs(ox) * 1e-5f + std::abs(oy) * 1e-5f;
    while (true) {
        const float near = border(r, whole);
        if (whole || (near > 0.0f && reach * reach < near * near)) {
            return;
        }
        take_ring(++r);
    }
}

void ViewSelector::select(const World& world, std::uint64_t own_entity, std::uint64_t own_player,
                          bool with_vehicles, const KnownEntities& known,
                          std::vector<std::uint64_t>& desired) {
    refresh(world);
    desired.clear();
    desired_index_.clear();
    players_.clear();
    vehicles_.clear();
    driven_.clear();
    const std::size_t own_index = index_of(own_entity);
    const bool own = own_index < spots_.size();
    const float ox = own ? spots_[own_index].x : 0.0f;
    const float oy = own ? spots_[own_index].y : 0.0f;
    // The known entities are marked, so that scoring a candidate needs no
    // search.
    // The known avatars and bots are scored first, wherever they are: the
    // hysteresis favours them, and the grid search below then only has to
    // find the others nearer than its border.
    ++mark_;
    known_index_.clear();
    for (const auto& [id, generation] : known) {
        const std::size_t i = index_of(id);
        known_index_.push_back(i);
        if (i < spots_.size()) {
            known_mark_[i] = mark_;
            const Spot& e = spots_[i];
            if (i != own_index && e.kind != EntityKind::vehicle && e.shown) {
                consider(static_cast<std::uint32_t>(i), ox, oy);
            }
        }
    }
    if (with_vehicles) {
        for (std::uint32_t index : vehicle_spots_) {
            if (index == own_index) {
                continue;
            }
            if (own_player != 0 && spots_[index].controller == own_player) {
                driven_.push_back(index);
            } else {
                consider(index, ox, oy);
            }
        }
    }
    if (own) {
        desired_index_.push_back(own_index);
    }
    const std::size_t player_room =
        limits_.replicas > desired_index_.size() ? limits_.replicas - desired_index_.size() : 0;
    gather_players(ox, oy, own_index, player_room);
    const std::size_t players = std::min(player_room, players_.size());
    take_nearest(players_, players);
    const std::size_t vehicle_room =
        limits_.vehicles > driven_.size() ? limits_.vehicles - driven_.size() : 0;
    const std::size_t vehicles = std::min(vehicle_room, vehicles_.size());
    take_nearest(vehicles_, vehicles);
    // Nearest first across both kinds, so that a capped baseline holds the
    // nearest entities; driven vehicles come right after the own avatar.
    desired_index_.insert(desired_index_.end(), driven_.begin(), driven_.end());
    std::size_t p = 0;
    std::size_t v = 0;
    while (p < players || v < vehicles) {
        if (v >= vehicles || (p < players && nearer(players_[p], vehicles_[v]))) {
            desired_index_.push_back(players_[p++].index);
        } else {
            desired_index_.push_back(vehicles_[v++].index);
        }
    }
    for (std::size_t i : desired_index_) {
        desired.push_back(spots_[i].id);
    }
}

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
    ++mark_;
    for (std::size_t i : desired_index_) {
        if (i < spots_.size()) {
            desired_mark_[i] = mark_;
        }
    }
    // The known entities as select found them, when they are the ones it
    // was given (checked entry by entry: an id at its index is the same
    // entity); looked up otherwise. Looked up, not walked to: a view knows
    // a few dozen of the world's entities, wherever they lie in it.
    const bool indexed = known_index_.size() == known.size();
    std::size_t k = 0;
    for (const auto& [id, generation] : known) {
        std::size_t i = indexed ? known_index_[k] : spots_.size();
        ++k;
        if (i >= spots_.size() || spots_[i].id != id) {
            i = index_of(id);
        }
        if (i == spots_.size()) {
            diff.retire_world.emplace_back(id, generation);
            continue;
        }
        known_mark_[i] = mark_;
        known_generation_[i] = generation;
        const bool is_desired = desired_mark_[i] == mark_;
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
        if (known_mark_[d] != mark_) {
            diff.enter.push_back(spots_[d].id);
            diff.enter_entities.push_back(spots_[d].entity);
        } else if (spots_[d].generation == known_generation_[d]) {
            diff.update.push_back(spots_[d].id);
            diff.update_entities.push_back(spots_[d].entity);
            diff.update_slots.push_back(d);
            diff.update_relocated.push_back(spots_[d].relocated ? 1 : 0);
            diff.update_drivers.push_back(spots_[d].controlled ? spots_[d].controller : 0);
        }
    }
}

} // namespace ravo::server
