#pragma once

// The path of every remote player, vehicle and the local avatar over a
// whole stream, for a picture of the session.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "view/input/view_event.hpp"
#include "view/map/world_map.hpp"

namespace ravo::view {

enum class TrackKind { local, remote, vehicle };

struct TrackPoint {
    double x = 0;
    double y = 0;
};

struct Track {
    TrackKind kind = TrackKind::remote;
    std::uint64_t entity = 0;   // 0 for the local avatar
    std::string name;           // the player name, or empty
    std::vector<TrackPoint> points;
};

class Tracks {
public:
    // Points closer than this (world units) to the previous one of the same
    // track are not kept: a parked vehicle does not grow its track.
    static constexpr double min_step = 0.01;

    void apply(const ViewEvent& event);

    // The local avatar first, then remotes and vehicles by entity id. A
    // session that starts again (a new "adapter") continues the same tracks.
    std::vector<const Track*> ordered() const;
    const Extent& extent() const { return extent_; }

private:
    void add(Track& track, double x, double y);

    Track local_{TrackKind::local, 0, {}, {}};
    std::map<std::uint64_t, Track> remotes_;
    std::map<std::uint64_t, Track> vehicles_;
    std::uint64_t local_entity_ = 0;
    Extent extent_;
};

} // namespace ravo::view
