#pragma once

// One picture of a whole session as SVG: the track of every remote
// player, vehicle and the local avatar, names at their last positions, a
// legend and axes in world units.

#include <cstddef>
#include <ostream>

#include "view/map/tracks.hpp"

namespace ravo::view {

// The picture's size is bounded whatever the stream: at most this many
// tracks are drawn (the longest; the title says how many there were), with
// at most this many points together (a longer track is thinned evenly), and
// every name is cut to 32 characters. That keeps a picture under about
// 2.5 MB.
constexpr std::size_t svg_max_tracks = 1000;
constexpr std::size_t svg_max_points = 100000;

// Writes the picture to `out`; the caller checks the stream.
void write_svg(const Tracks& tracks, std::ostream& out);

} // namespace ravo::view
