#pragma once

// The keys of the terminal map, in one table (view_keys.cpp) that feeds the
// terminal loop's dispatch, the panel's key list and the --help text.

#include <optional>
#include <string>
#include <vector>

namespace ravo::view {

enum class KeyAction {
    quit,
    zoom_in,
    zoom_out,
    pan_left,
    pan_right,
    pan_up,
    pan_down,
    fit,
    follow_you,
    follow_next,
    follow_previous,
    stop_following,
    pause,
    resize,
    redraw,
};

// What the key (an ncurses key code) does; nothing for a key without one.
std::optional<KeyAction> key_action(int key);

// The panel's key list, one string a row.
const std::vector<std::string>& panel_key_rows();

// The keys paragraph of --help, ending in a line feed.
std::string key_help();

} // namespace ravo::view
