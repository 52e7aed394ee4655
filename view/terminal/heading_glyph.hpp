#pragma once

namespace ravo::view {

// The arrow for a heading in degrees (0 points along +y, up the map; 90
// along +x, to the right): '^', '>', 'v' or '<', whichever is nearest.
char heading_glyph(double heading);

} // namespace ravo::view
