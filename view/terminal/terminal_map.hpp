#pragma once

// Drawing the map and its side panel with ncurses on the current screen.

#include <string>

#include "view/terminal/view_controls.hpp"
#include "view/map/viewport.hpp"
#include "view/map/world_map.hpp"

namespace ravo::view {

// Columns of the side panel, its separator included; a terminal narrower
// than `min_cols_for_panel` shows the map alone.
constexpr int panel_cols = 32;
constexpr int min_cols_for_panel = 64;

// The map's share of a terminal of `cols` columns.
int map_cols(int cols);

// After the screen has been created (and the locale's character set
// chosen): the colours, where the terminal has them and NO_COLOR does not
// forbid them, and whether texts may hold characters outside ASCII.
void init_map_screen();

struct PanelState {
    bool end_of_input = false;
    std::uint64_t lines_while_paused = 0;
};

// Draws everything on the standard screen and refreshes it; `view` must
// already have the map's size.
void draw_map(const WorldMap& map, const Viewport& view, const ViewControls& controls,
              const PanelState& panel);

} // namespace ravo::view
