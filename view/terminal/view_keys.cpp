#include "view/terminal/view_keys.hpp"

#include <curses.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace ravo::view {

namespace {

constexpr int escape = 27;
constexpr int control_l = 12;

// One command of the map: the keys that give it, how --help names it and,
// for commands that share a line there, how the panel does. A command with
// no words in either (the terminal's own resize) is in neither.
struct KeyCommand {
    std::array<int, 2> keys;  // 0: no second key
    KeyAction action;
    std::string_view help;             // in --help; empty: not listed
    bool help_line_break;              // --help starts a new line before it
    std::string_view panel;            // in the panel; empty: not listed
    int panel_row;
    bool panel_second;                 // the right-hand half of its row
};

using enum KeyAction;

// In --help order. Zooming in and out and the four pans are one entry of
// help and panel each, named on the first of their commands.
constexpr std::array<KeyCommand, 15> key_commands{{
    {{'q', 'Q'}, quit, "q quit", false, "q quit", 0, false},
    {{'+', '='}, zoom_in, "+ - zoom", false, "+ - zoom", 1, false},
    {{'-', '_'}, zoom_out, {}, false, {}, 0, false},
    {{KEY_LEFT, 'h'}, pan_left, "arrows or h j k l pan", false, "arrows hjkl pan", 1, true},
    {{KEY_RIGHT, 'l'}, pan_right, {}, false, {}, 0, false},
    {{KEY_UP, 'k'}, pan_up, {}, false, {}, 0, false},
    {{KEY_DOWN, 'j'}, pan_down, {}, false, {}, 0, false},
    {{'f', 0}, fit, "f fit", false, "f fit", 2, false},
    {{'y', 0}, follow_you, "y follow you", false, "y follow you", 2, true},
    {{'n', '\t'}, follow_next, "n N follow the next or previous entity", true,
     "n N follow next/previous", 3, false},
    {{'N', KEY_BTAB}, follow_previous, {}, false, {}, 0, false},
    {{'0', escape}, stop_following, "0 stop following", false,
     "0 stop following", 4, false},
    {{' ', 'p'}, pause, "space pause", false, "space pause", 0, true},
    {{KEY_RESIZE, 0}, resize, {}, false, {}, 0, false},
    {{control_l, 0}, redraw, {}, false, {}, 0, false},
}};

// The left-hand half of a panel row is this wide.
constexpr std::size_t panel_half = 12;

} // namespace

std::optional<KeyAction> key_action(int key) {
    for (const KeyCommand& command : key_commands) {
        for (const int code : command.keys) {
            if (code != 0 && code == key) {
                return command.action;
            }
        }
    }
    return std::nullopt;
}

const std::vector<std::string>& panel_key_rows() {
    static const std::vector<std::string> rows = [] {
        std::vector<std::string> built;
        for (const KeyCommand& command : key_commands) {
            if (command.panel.empty()) {
                continue;
            }
            const auto row = static_cast<std::size_t>(command.panel_row);
            if (built.size() <= row) {
                built.resize(row + 1);
            }
            std::string& text = built[row];
            if (command.panel_second) {
                text.resize(panel_half, ' ');
            }
            text += command.panel;
        }
        return built;
    }();
    return rows;
}

std::string key_help() {
    std::string help = "Keys: ";
    bool first = true;
    for (const KeyCommand& command : key_commands) {
        if (command.help.empty()) {
            continue;
        }
        if (!first) {
            help += command.help_line_break ? ",\n" : ", ";
        }
        first = false;
        help += command.help;
    }
    help += ".\n";
    return help;
}

} // namespace ravo::view
