/*
 * Decides where the map's viewport looks and what the labels say. Key handlers change the fit and
 * follow modes, and update() later turns these into a centring or a fit, with following taking
 * precedence over fitting. A direct zoom or pan switches fitting off, since the next update()
 * would otherwise undo it. The followed entity is kept as an id and looked up afresh in the map
 * each time, so it may vanish and return without the mode changing.
 */
#include "view/terminal/view_controls.hpp"

#include <cstdio>
#include <vector>

namespace ravo::view {

namespace {

// Below this a vehicle counts as standing (units per second).
constexpr double moving_speed = 0.05;

std::optional<std::pair<double, double>> position_of(const WorldMap& map, std::uint64_t entity) {
    if (const auto r = map.remotes().find(entity); r != map.remotes().end()) {
        return std::pair{r->second.x, r->second.y};
    }
    if (const auto v = map.vehicles().find(entity); v != map.vehicles().end()) {
        return std::pair{v->second.x, v->second.y};
    }
    return std::nullopt;
}

} // namespace

void ViewControls::zoom(Viewport& view, bool in) {
    auto_fit_ = false;
    if (in) {
        view.zoom_in();
    } else {
        view.zoom_out();
    }
}

void ViewControls::pan(Viewport& view, int right, int up) {
    auto_fit_ = false;
    // Following must end here, or the next update() would centre on the entity again and cancel
    // the pan. zoom() leaves it on, because a centred view can still change scale.
    follow_ = Follow::none;
    view.pan(right, up);
}

void ViewControls::follow_next(const WorldMap& map, int step) {
    std::vector<std::uint64_t> ids;
    for (const auto& [entity, mark] : map.remotes()) {
        ids.push_back(entity);
    }
    for (const auto& [entity, mark] : map.vehicles()) {
        ids.push_back(entity);
    }
    // With nothing to follow, the current mode stays. The return also keeps size() - 1 and the
    // modulo below away from a size of zero.
    if (ids.empty()) {
        return;
    }
    // Used when no entity is followed yet: forward starts at the first id, backward at the last.
    std::size_t index = step < 0 ? ids.size() - 1 : 0;
    if (follow_ == Follow::entity) {
        // The first id after (or before) the current one.
        std::size_t i = 0;
        while (i < ids.size() && ids[i] < entity_) {
            ++i;
        }
        const bool on_it = i < ids.size() && ids[i] == entity_;
        if (step < 0) {
            // Position 0 has no predecessor, so it counts as size(): with three ids, 0 gives 2 and
            // 2 gives 1. A plain i - 1 would wrap around, as the index is unsigned.
            index = (i == 0 ? ids.size() : i) - 1;
        } else {
            index = (on_it ? i + 1 : i) % ids.size();
        }
    }
    follow_ = Follow::entity;
    entity_ = ids[index];
    auto_fit_ = false;
}

std::string ViewControls::follow_label(const WorldMap& map) const {
    switch (follow_) {
    case Follow::none:
        return "off";
    case Follow::local:
        return map.local() ? "you" : "you (gone)";
    case Follow::entity:
        break;
    }
    if (const auto r = map.remotes().find(entity_); r != map.remotes().end()) {
        return remote_label(entity_, r->second);
    }
    if (map.vehicles().contains(entity_)) {
        return "vehicle " + std::to_string(entity_);
    }
    return "#" + std::to_string(entity_) + " (gone)";
}

void ViewControls::update(Viewport& view, const WorldMap& map) const {
    switch (follow_) {
    case Follow::local:
        if (map.local()) {
            view.centre_on(map.local()->x, map.local()->y);
        }
        return;
    case Follow::entity:
        // An entity that is off the map leaves the view where it was; centring resumes once it is
        // found again.
        if (const auto p = position_of(map, entity_)) {
            view.centre_on(p->first, p->second);
        }
        return;
    case Follow::none:
        break;
    }
    if (auto_fit_) {
        view.fit(map.extent());
    }
}

std::string remote_label(std::uint64_t entity, const RemoteMark& mark) {
    return mark.name.empty() ? "#" + std::to_string(entity) : mark.name;
}

std::string vehicle_label(std::uint64_t entity, const VehicleMark& mark) {
    std::string label = "#" + std::to_string(entity);
    // At the threshold 0.05 prints as 0.1, so a label with a speed doesn't read 0.0.
    if (mark.speed >= moving_speed) {
        char speed[32];
        std::snprintf(speed, sizeof speed, " %.1f", mark.speed);
        label += speed;
    }
    return label;
}

} // namespace ravo::view
