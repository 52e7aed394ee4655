#pragma once

// The points of a track as the picture draws them: no more than it can
// show, and no more than its size bound lets all tracks have together.

#include <cstddef>
#include <vector>

namespace ravo::view {

struct Pixel {
    double x = 0;
    double y = 0;
};

// Drops every point closer than `min_step` to the last one kept; the final
// point is always kept (in place of the one before it when they are close).
void drop_close_points(std::vector<Pixel>& points, double min_step);

// How many points each track may keep: every track its own when they fit in
// `budget` together, otherwise the same share for all that have more (what
// the shorter ones leave goes to the longer ones); at least one each.
std::vector<std::size_t> point_shares(const std::vector<std::vector<Pixel>>& tracks, std::size_t budget);

// Keeps `count` points spread evenly along the track, its first and last
// among them (only the last for a count of 1).
void thin(std::vector<Pixel>& points, std::size_t count);

} // namespace ravo::view
