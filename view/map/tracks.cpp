/*
 * Collects the positions in the event stream into one path per entity. apply picks the track, add
 * filters the point and grows the shared extent, and ordered returns pointers into this object,
 * which must outlive them.
 */
#include "view/map/tracks.hpp"

#include <cmath>

namespace ravo::view {

void Tracks::apply(const ViewEvent& e) {
    switch (e.kind) {
    case EventKind::active:
        local_entity_ = e.entity;
        break;
    case EventKind::local_pose:
        add(local_, e.x, e.y);
        break;
    case EventKind::remote: {
        // Until an active event has set the local id it is 0, and no remote is skipped.
        if (e.entity == local_entity_ && local_entity_ != 0) {
            break;
        }
        Track& track = remotes_[e.entity];
        track.kind = TrackKind::remote;
        track.entity = e.entity;
        track.name = e.name;
        add(track, e.x, e.y);
        break;
    }
    case EventKind::vehicle: {
        Track& track = vehicles_[e.entity];
        track.kind = TrackKind::vehicle;
        track.entity = e.entity;
        add(track, e.x, e.y);
        break;
    }
    default:
        break;
    }
}

void Tracks::add(Track& track, double x, double y) {
    if (!usable_coordinate(x) || !usable_coordinate(y)) {
        return;
    }
    if (!track.points.empty()) {
        const TrackPoint& last = track.points.back();
        // The distance is taken from the last point kept, so slow movement still adds a point once
        // it sums to min_step.
        if (std::hypot(x - last.x, y - last.y) < min_step) {
            return;
        }
    }
    track.points.push_back({x, y});
    extent_.add(x, y);
}

std::vector<const Track*> Tracks::ordered() const {
    std::vector<const Track*> out;
    if (!local_.points.empty()) {
        out.push_back(&local_);
    }
    for (const auto* store : {&remotes_, &vehicles_}) {
        for (const auto& [entity, track] : *store) {
            // An entity whose coordinates were all unusable has a track without points; leaving it
            // out lets callers read the last point.
            if (!track.points.empty()) {
                out.push_back(&track);
            }
        }
    }
    return out;
}

} // namespace ravo::view
