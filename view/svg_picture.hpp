#pragma once

// One picture of a whole session as SVG: the track of every remote
// player, vehicle and the local avatar, names at their last positions, a
// legend and axes in world units.

#include <ostream>

#include "view/tracks.hpp"

namespace ravo::view {

// Writes the picture to `out`; the caller checks the stream.
void write_svg(const Tracks& tracks, std::ostream& out);

} // namespace ravo::view
