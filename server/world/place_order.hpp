#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "server/world/view.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// Puts viewers in the order of their places: by square cells of the world
// along a Z-order (Morton) curve, so that viewers synced one after another
// stand near each other and look at the same cells, entities and encoded
// updates while these are still in cache. Viewers of one cell (and those
// without an avatar, first) keep the order they came in. It keeps its
// working space, so ordering allocates nothing once it has grown.
// Measured beside the joining order (bench/server_tick_bench's third
// argument) it made no tick faster with 1000 to 10 000 players (the
// sessions' own data lies in joining order), so the server does not use it.
class PlaceOrder {
public:
    // Side of a cell in world units (16 measured a little better than 4 with
    // 10 000 walking players).
    static constexpr float cell_size = 16.0f;

    // The Z-order key of the cell holding (x, y); 0 is kept for viewers
    // without an avatar.
    static std::uint64_t key(float x, float y);

    // Sorts `viewers` by the key of the avatar `entity_of(viewer)` names
    // (an id of `world`), found in the selector's copy of the world (which
    // the views synced next use too).
    template <class T, class EntityOf>
    void sort(ViewSelector& selector, const World& world, std::vector<T>& viewers, EntityOf entity_of) {
        keyed_.clear();
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            float x = 0.0f;
            float y = 0.0f;
            const bool placed = selector.position(world, entity_of(viewers[i]), x, y);
            keyed_.emplace_back(placed ? key(x, y) : 0, static_cast<std::uint32_t>(i));
        }
        // Ties keep the order they came in: the index is part of the key.
        std::sort(keyed_.begin(), keyed_.end());
        sorted_.clear();
        for (const auto& [k, i] : keyed_) {
            sorted_.push_back(i);
        }
        apply(viewers);
    }

private:
    template <class T>
    void apply(std::vector<T>& viewers) {
        // Follows each cycle of the permutation once, moving the viewers in place.
        done_.assign(viewers.size(), false);
        for (std::size_t start = 0; start < viewers.size(); ++start) {
            if (done_[start]) {
                continue;
            }
            T held = std::move(viewers[start]);
            std::size_t at = start;
            while (true) {
                done_[at] = true;
                const std::size_t from = sorted_[at];
                if (from == start) {
                    viewers[at] = std::move(held);
                    break;
                }
                viewers[at] = std::move(viewers[from]);
                at = from;
            }
        }
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed_;
    std::vector<std::uint32_t> sorted_;
    std::vector<bool> done_;
};

} // namespace ravo::server
