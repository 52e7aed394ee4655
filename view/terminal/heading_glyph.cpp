/*
 * Wraps a heading into one turn, then picks the arrow of the quarter turn centred on each main
 * direction.
 */
#include "view/terminal/heading_glyph.hpp"

#include <cmath>

namespace ravo::view {

char heading_glyph(double heading) {
    if (!std::isfinite(heading)) {
        return '?';
    }
    double h = std::fmod(heading, 360.0);
    if (h < 0) {
        h += 360;
    }
    static constexpr char arrows[] = {'^', '>', 'v', '<'};
    // Adding 45 centres the quarters: 350 gives 395 / 90, index 4, which wraps to '^'.
    return arrows[static_cast<int>(std::floor((h + 45) / 90)) % 4];
}

} // namespace ravo::view
