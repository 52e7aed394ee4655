#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "server/world/known_entities.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// What one connected player sees of the world: its own avatar, the nearest
// other avatars and bots, and (when it replicates vehicles) the nearest
// vehicles plus every vehicle it drives. A client keeps at most 32 replicas,
// its own avatar included, so the players' part is capped at 32.
struct ViewLimits {
    std::size_t replicas = 32;   // own avatar included
    std::size_t vehicles = 32;
    float hysteresis = 4.0f;     // world units a newcomer must be nearer by
};


struct ViewDiff {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> retire_view;   // left the view (entity, generation)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> retire_world;  // gone or respawned
    std::vector<std::uint64_t> enter;
    std::vector<std::uint64_t> update;
    // The entities of `enter` and `update`, in the same order; valid until
    // the world next changes.
    std::vector<const Entity*> enter_entities;
    std::vector<const Entity*> update_entities;
    // The copy indices of `update` (see ViewSelector::copied).
    std::vector<std::size_t> update_slots;
    // Per update, as the copy has it, so that the entity itself need not be
    // read: whether it moved discontinuously, and the player driving it
    // when it is a vehicle with a control token (0 otherwise).
    std::vector<std::uint8_t> update_relocated;
    std::vector<std::uint64_t> update_drivers;

    void clear() {
        retire_view.clear();
        retire_world.clear();
        enter.clear();
        update.clear();
        enter_entities.clear();
        update_entities.clear();
        update_slots.clear();
        update_relocated.clear();
        update_drivers.clear();
    }
};

// Chooses and compares views. It works on a flat copy of the world taken
// when the world has changed since the last call (see World::revision), so
// that one tick's views of all clients share one copy. The copy's avatars
// and bots are also filed in a grid of square cells, so that a viewer looks
// only at the cells around it, ring by ring, until nothing beyond can be
// nearer than what it has: the cost of a view does not grow with the world.
class ViewSelector {
public:
    explicit ViewSelector(ViewLimits limits = {}) : limits_(limits) {}

    // Fills `desired` with what the viewer should see now: its own avatar
    // first, then the others nearest first. Known entities keep their place
    // unless a newcomer is nearer by the hysteresis.
    void select(const World& world, std::uint64_t own_entity, std::uint64_t own_player,
                bool with_vehicles, const KnownEntities& known, std::vector<std::uint64_t>& desired);

    // Compares what a viewer knows with what it should see: entities gone
    // from the world or respawned with a new generation retire from the
    // world (and a respawned one enters again when desired), entities no
    // longer desired retire from the view, new ones enter, the rest are
    // updated. Retirements and enters of known entities come in entity
    // order, the rest of the enters and the updates in the order desired.
    void diff(const World& world, const KnownEntities& known,
              const std::vector<std::uint64_t>& desired, ViewDiff& diff);

    // The entity `id` of the world as last copied; null when it is not in
    // the world. Valid until the world next changes.
    const Entity* entity(const World& world, std::uint64_t id);
    // Where the entity `id` of the world as last copied stands; false when
    // it is not in the world.
    bool position(const World& world, std::uint64_t id, float& x, float& y);

    const ViewLimits& limits() const { return limits_; }
    // Entities in the copy last taken: copy indices are below this.
    std::size_t copied() const { return spots_.size(); }

private:
    // What selection and comparison read of one entity.
    struct Spot {
        std::uint64_t id;
        std::uint64_t generation;
        std::uint64_t controller;  // vehicles: the driving player, 0 = parked
        const Entity* entity;
        float x;
        float y;
        EntityKind kind;
        bool shown;
        bool relocated;
        bool controlled;           // vehicles: a control token is handed out
    };
    // Copy indices follow entity order, so they break ties like ids do.
    struct Candidate {
        float score;
        std::uint32_t index;
    };
    // The order of the view: lower score first, ties in entity order (a
    // function object, so that the sorts inline it).
    static constexpr auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.score < b.score || (a.score == b.score && a.index < b.index);
    };

    // Copies the world unless the copy is current.
    void refresh(const World& world);
    // Files the copy's entities by id in an open-addressing table.
    void build_index();
    // Files the shown avatars and bots of the copy in the grid.
    void build_grid();
    // Adds the candidates of the grid nearest (ox, oy), at least `need` of
    // them when there are, and every one that could be among the `need`
    // nearest.
    void gather_players(float ox, float oy, std::size_t own_index, std::size_t need);
    // Scores one candidate (known entities, marked by select, by the hysteresis less).
    void consider(std::uint32_t index, float ox, float oy);
    // Index of `id` in the copy, or spots_.size() when it is not there.
    // One or two probes of a table, not a search.
    std::size_t index_of(std::uint64_t id) const;
    // Puts the `count` nearest candidates first, nearest first.
    static void take_nearest(std::vector<Candidate>& candidates, std::size_t count);
    // Fills desired_index_ for `desired`: kept when `desired` is what the
    // last select filled, looked up otherwise (spots_.size(): not in the world).
    void index_desired(const std::vector<std::uint64_t>& desired);

    ViewLimits limits_;
    std::vector<Spot> spots_;                  // ascending entity order
    std::uint64_t copied_revision_ = 0;
    const World* copied_world_ = nullptr;
    // The grid: cell (x, y) holds grid_items_[grid_start_[y * grid_x_ + x]
    // .. grid_start_[y * grid_x_ + x + 1]), copy indices in entity order.
    float grid_left_ = 0.0f;
    float grid_bottom_ = 0.0f;
    float cell_size_ = 1.0f;
    std::size_t grid_x_ = 0;
    std::size_t grid_y_ = 0;
    std::vector<std::uint32_t> grid_start_;
    std::vector<std::uint32_t> grid_items_;
    std::vector<std::uint32_t> vehicle_spots_;  // copy indices of the vehicles
    // Entity id to copy index: linear probing from the id's hash.
    static constexpr std::uint32_t no_slot = 0xFFFFFFFFu;
    std::vector<std::uint32_t> slot_index_;
    std::size_t slot_mask_ = 0;
    std::vector<Candidate> players_;
    std::vector<Candidate> vehicles_;
    std::vector<std::uint32_t> driven_;        // copy indices of the vehicles the viewer drives
    std::vector<std::uint32_t> cell_fill_;     // build_grid: the next free place of each cell
    std::vector<std::size_t> desired_index_;   // copy indices of the last desired
    // Copy indices of the known entities select was last given, in their
    // order (spots_.size(): not in the world), for a diff of the same.
    std::vector<std::size_t> known_index_;
    // Per copied entity, for select and diff: marks of the current view.
    std::vector<std::uint64_t> desired_mark_;
    std::vector<std::uint64_t> known_mark_;
    std::vector<std::uint64_t> known_generation_;
    std::uint64_t mark_ = 0;
};

} // namespace ravo::server
