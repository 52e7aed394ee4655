#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "server/world.hpp"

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

// Entities a viewer currently knows, with the generation it was told.
using KnownEntities = std::map<std::uint64_t, std::uint64_t>;

struct ViewDiff {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> retire_view;   // left the view (entity, generation)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> retire_world;  // gone or respawned
    std::vector<std::uint64_t> enter;
    std::vector<std::uint64_t> update;

    void clear() {
        retire_view.clear();
        retire_world.clear();
        enter.clear();
        update.clear();
    }
};

class ViewSelector {
public:
    explicit ViewSelector(ViewLimits limits = {}) : limits_(limits) {}

    // Fills `desired` with what the viewer should see now: its own avatar
    // first, then the others nearest first. Known entities keep their place
    // unless a newcomer is nearer by the hysteresis.
    void select(const World& world, std::uint64_t own_entity, std::uint64_t own_player,
                bool with_vehicles, const KnownEntities& known, std::vector<std::uint64_t>& desired);

    const ViewLimits& limits() const { return limits_; }

private:
    struct Candidate {
        float score;
        std::uint64_t id;
    };

    ViewLimits limits_;
    std::vector<Candidate> players_;
    std::vector<Candidate> vehicles_;
    std::vector<std::uint64_t> pinned_;
};

// Compares what a viewer knows with what it should see: entities gone from
// the world or respawned with a new generation retire from the world (and a
// respawned one enters again when desired), entities no longer desired
// retire from the view, new ones enter, the rest are updated.
void diff_view(const World& world, const KnownEntities& known,
               const std::vector<std::uint64_t>& desired, ViewDiff& diff);

} // namespace ravo::server
