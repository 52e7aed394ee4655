#pragma once

// What the keys of the terminal map change: fitting, following, pausing.
// Knows nothing of terminals; the terminal loop maps keys onto it.

#include <cstdint>
#include <optional>
#include <string>

#include "view/map/viewport.hpp"
#include "view/map/world_map.hpp"

namespace ravo::view {

class ViewControls {
public:
    enum class Follow { none, local, entity };

    // Until a key zooms or pans, the view keeps fitting everything seen.
    bool auto_fit() const { return auto_fit_; }
    void fit() { auto_fit_ = true; follow_ = Follow::none; }
    void zoom(Viewport& view, bool in);
    void pan(Viewport& view, int right, int up);

    void follow_local() { follow_ = Follow::local; auto_fit_ = false; }
    // The next (or, with `step` -1, previous) remote or vehicle, in entity
    // order, after the one followed now; wraps around.
    void follow_next(const WorldMap& map, int step);
    void stop_following() { follow_ = Follow::none; }
    Follow follow() const { return follow_; }
    std::uint64_t followed_entity() const { return entity_; }
    // "off", "you", or the followed entity's label ("bot-3", "vehicle 6"),
    // with " (gone)" while it is not on the map.
    std::string follow_label(const WorldMap& map) const;

    // While paused the picture stays as it was; the input is still read.
    void toggle_pause() { paused_ = !paused_; }
    bool paused() const { return paused_; }

    // Before each picture: fit or follow as chosen.
    void update(Viewport& view, const WorldMap& map) const;

private:
    bool auto_fit_ = true;
    bool paused_ = false;
    Follow follow_ = Follow::none;
    std::uint64_t entity_ = 0;
};

// What the map writes beside an entity: its player name, or "#" and its id.
std::string remote_label(std::uint64_t entity, const RemoteMark& mark);
// "#6", with the speed ("#6 12.0") while it moves.
std::string vehicle_label(std::uint64_t entity, const VehicleMark& mark);

} // namespace ravo::view
