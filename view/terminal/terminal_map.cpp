/*
 * Paints one frame of the map and its side panel into the curses screen. draw_map clears the
 * buffer, lays down grid, labels, marks and scale bar in that order, adds the panel where the
 * terminal is wide enough, and sends the result with a single refresh. Later layers overwrite
 * earlier ones, so the order of the calls decides what stays visible. Two flags set by
 * init_map_screen, for colours and for UTF-8, steer how marks and texts come out, so it has to run
 * before the first frame.
 */
#include "view/terminal/terminal_map.hpp"

#include <curses.h>
#include <langinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "view/map/display_text.hpp"
#include "view/terminal/heading_glyph.hpp"
#include "view/map/label_space.hpp"
#include "view/map/scale_step.hpp"
#include "view/terminal/view_keys.hpp"

namespace ravo::view {

namespace {

// Numbering starts at 1 because curses keeps pair 0 for the terminal's default colours.
enum Pair : short {
    pair_grid = 1,
    pair_remote,
    pair_vehicle,
    pair_driven,
    pair_local,
    pair_heading,
    pair_warning,
};

// Set by init_map_screen; while it is false, paint uses no colour pair, as none has been set up.
bool colours = false;
// Whether the terminal's character set is UTF-8 (from the locale): without
// it every character outside ASCII is drawn as '?'.
bool utf8_terminal = false;

// Labels on the map take at most this many cells (a player name has at most
// 32 bytes); a longer one is cut.
constexpr int max_label_cells = 32;

// The attribute of a kind of mark: its colour where there are colours, a
// plain emphasis otherwise.
attr_t paint(Pair pair) {
    if (colours) {
        attr_t a = COLOR_PAIR(pair);
        if (pair == pair_local || pair == pair_driven || pair == pair_heading ||
            pair == pair_warning) {
            a |= A_BOLD;
        }
        if (pair == pair_driven) {
            a |= A_REVERSE;
        }
        return a;
    }
    switch (pair) {
    case pair_grid: return A_DIM;
    case pair_local: return A_BOLD;
    case pair_driven: return A_REVERSE;
    case pair_heading: return A_BOLD;
    case pair_warning: return A_BOLD;
    default: return A_NORMAL;
    }
}

// Expects text already made fit for the screen by cell_text, and a position the caller has
// checked.
void put_shown(int row, int col, const CellText& text, attr_t attr) {
    attron(attr);
    mvaddnstr(row, col, text.bytes.data(), static_cast<int>(text.bytes.size()));
    attroff(attr);
}

// Writes `text` at (row, col), control characters as placeholders, cut with
// an ellipsis at column `limit`: it never moves the cursor elsewhere.
void put(int row, int col, std::string_view text, int limit, attr_t attr = A_NORMAL) {
    // Callers may count rows past the bottom of the screen; such text is dropped here. The check
    // also makes limit - col at least 1 for the cut below.
    if (row < 0 || row >= LINES || col < 0 || col >= limit) {
        return;
    }
    put_shown(row, col, cell_text(text, limit - col, utf8_terminal), attr);
}

void put_char(const Viewport& view, Cell c, char glyph, attr_t attr) {
    // Marks outside the map are dropped, which also keeps them out of the panel. The cast through
    // unsigned char stops a negative char from spilling into the attribute bits.
    if (view.inside(c)) {
        mvaddch(c.row, c.col, static_cast<chtype>(static_cast<unsigned char>(glyph)) | attr);
    }
}

// view.scale() is world units per column, so ten times that is the smallest distance allowed.
// draw_map and draw_panel both ask here, so the panel names the step that was drawn.
double grid_step(const Viewport& view) {
    // Grid lines at least 10 columns apart.
    return scale_step(view.scale() * 10);
}

void draw_grid(const Viewport& view, double step) {
    const attr_t attr = paint(pair_grid);
    const std::vector<double> xs = scale_marks(view.x_of_col(0), view.x_of_col(view.cols()), step);
    // Rows count downwards while y grows upwards, so the bottom row gives the lower bound.
    const std::vector<double> ys = scale_marks(view.y_of_row(view.rows()), view.y_of_row(0), step);
    for (double y : ys) {
        for (double x : xs) {
            put_char(view, view.cell_of(x, y), '+', attr);
        }
    }
}

void draw_scale_bar(const Viewport& view, double step) {
    // With a step of 20 units at 1.5 units per column this is 13 columns. The bar is then a '|',
    // 12 dashes and a '|', its two ends 13 columns apart like the grid marks.
    const int length = static_cast<int>(std::lround(step / view.scale()));
    const int row = view.rows() - 1;
    // Leaves out the bar on a map of a single row, or where its length and 12 more columns for the
    // units do not fit.
    if (row < 1 || length + 12 > view.cols()) {
        return;
    }
    std::string bar = "|" + std::string(static_cast<std::size_t>(std::max(length - 1, 0)), '-') + "|";
    char units[32];
    std::snprintf(units, sizeof units, " %g u", step);
    put(row, 1, bar + units, view.cols(), paint(pair_heading));
}

void draw_label(LabelSpace& space, Cell c, const std::string& label, attr_t attr) {
    // Two columns to the right of the mark, which leaves one cell between them.
    const Cell start{c.col + 2, c.row};
    const CellText shown = cell_text(label, max_label_cells, utf8_terminal);
    // A label that does not get its cells is left out whole, so labels neither overlap nor hide a
    // mark. It is measured in cells, not bytes, since the two differ outside ASCII.
    if (space.take(start, shown.cells)) {
        put_shown(start.row, start.col, shown, attr);
    }
}

void draw_marks(const WorldMap& map, const Viewport& view) {
    // Every mark first keeps its cell; then the labels where they fit whole,
    // the local avatar's and the driven vehicle's first; then the marks.
    LabelSpace space(view.cols(), view.rows());
    for (const auto& [entity, v] : map.vehicles()) {
        space.reserve(view.cell_of(v.x, v.y));
    }
    for (const auto& [entity, r] : map.remotes()) {
        space.reserve(view.cell_of(r.x, r.y));
    }
    if (map.local()) {
        const Cell c = view.cell_of(map.local()->x, map.local()->y);
        space.reserve(c);
        draw_label(space, c, "you", paint(pair_local));
    }
    // The remote players' labels come between the two rounds, so the order of claims is driven
    // vehicles, players, then parked ones. Where space is short, the later ones lose their labels.
    for (bool driven : {true, false}) {
        for (const auto& [entity, v] : map.vehicles()) {
            if (v.controlled == driven) {
                draw_label(space, view.cell_of(v.x, v.y), vehicle_label(entity, v),
                           paint(driven ? pair_driven : pair_vehicle));
            }
        }
        if (driven) {
            for (const auto& [entity, r] : map.remotes()) {
                draw_label(space, view.cell_of(r.x, r.y), remote_label(entity, r), paint(pair_remote));
            }
        }
    }
    for (const auto& [entity, v] : map.vehicles()) {
        put_char(view, view.cell_of(v.x, v.y), v.controlled ? '%' : '#',
                 paint(v.controlled ? pair_driven : pair_vehicle) | A_BOLD);
    }
    // Drawn over vehicles, so a player in the same cell as a vehicle shows as an arrow.
    for (const auto& [entity, r] : map.remotes()) {
        put_char(view, view.cell_of(r.x, r.y), heading_glyph(r.heading), paint(pair_remote) | A_BOLD);
    }
    // Comes last, so that '@' stays visible in a shared cell.
    if (map.local()) {
        put_char(view, view.cell_of(map.local()->x, map.local()->y), '@', paint(pair_local));
    }
}

std::string number(double v, const char* format = "%.0f") {
    if (std::abs(v) < 0.5) {
        v = 0;  // no "-0"
    }
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Fills the panel from the top with a running row. Optional lines take a row only when they are
// shown, so what follows moves up without them.
void draw_panel(const WorldMap& map, const Viewport& view, const ViewControls& controls,
                const PanelState& panel, int left) {
    const attr_t head = paint(pair_heading);
    for (int row = 0; row < LINES; ++row) {
        mvaddch(row, left, static_cast<chtype>('|'));
    }
    const int col = left + 2;
    const int limit = COLS;
    int row = 0;
    // Values start 9 columns after the label, and a label that reached further would be
    // overwritten.
    auto line = [&](std::string_view label, const std::string& value, attr_t attr = A_NORMAL) {
        put(row, col, label, limit, head);
        put(row, col + 9, value, limit, attr);
        ++row;
    };
    put(row++, col, "ravo-view", limit, head);
    const bool bad_state = map.state() == "rejected";
    std::string state = map.state();
    // The detail is added in this one state; in others it is not shown.
    if (!map.state_detail().empty() && map.state() == "leaving") {
        state += " (" + map.state_detail() + ")";
    }
    line("state", state, bad_state ? paint(pair_warning) : A_NORMAL);
    // A dash stands until a round trip has been measured, which keeps it apart from a time of 0.
    std::string rtt = "-";
    if (map.rtt_ms()) {
        rtt = number(*map.rtt_ms()) + " ms";
        if (map.smoothed_rtt_ms()) {
            rtt += " (avg " + number(*map.smoothed_rtt_ms()) + ")";
        }
    }
    line("rtt", rtt);
    if (map.rtt_lost() > 0) {
        line("lost", std::to_string(map.rtt_lost()) + " pings", paint(pair_warning));
    }
    const std::size_t remotes = map.remotes().size();
    // The local avatar counts as one player, so three remotes and the avatar read "4 (3 remote)".
    line("players", std::to_string(remotes + (map.local() ? 1 : 0)) + " (" + std::to_string(remotes) +
                        " remote)");
    std::size_t driven = 0;
    for (const auto& [entity, v] : map.vehicles()) {
        driven += v.controlled ? 1 : 0;
    }
    line("vehicles", std::to_string(map.vehicles().size()) +
                         (driven ? " (" + std::to_string(driven) + " driven)" : ""));
    if (map.status_players()) {
        line("server", std::to_string(*map.status_players()) + "/" +
                           std::to_string(map.status_capacity()) + " players");
    }
    line("grid", number(grid_step(view), "%g") + " u");
    line("centre", number(view.centre_x(), "%.0f") + ", " + number(view.centre_y(), "%.0f"));
    line("follow", controls.follow_label(map));
    line("lines", std::to_string(map.lines()));
    line("skipped", std::to_string(map.not_json()) + " not JSON, " + std::to_string(map.unknown()) +
                        " unknown",
         map.not_json() + map.unknown() ? paint(pair_warning) : A_NORMAL);
    if (controls.paused()) {
        put(row++, col, "PAUSED (" + std::to_string(panel.lines_while_paused) + " new lines)", limit,
            paint(pair_warning));
    }
    if (panel.end_of_input) {
        put(row++, col, "end of input (q quits)", limit, paint(pair_warning));
    }
    ++row;
    put(row++, col, "last results", limit, head);
    for (const std::string& message : map.messages()) {
        put(row++, col + 1, message, limit);
    }
    // The keys, at the bottom when there is room.
    const std::vector<std::string>& keys = panel_key_rows();
    // One row for the heading and one for each key line: with 24 rows and 8 key lines the heading
    // goes to row 15 and the keys to 16 to 23.
    const int keys_row = LINES - static_cast<int>(std::size(keys)) - 1;
    // Being strictly greater leaves at least one empty row under the messages; otherwise the keys
    // are left out.
    if (keys_row > row) {
        put(keys_row, col, "keys", limit, head);
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            put(keys_row + 1 + static_cast<int>(i), col + 1, keys[i], limit);
        }
    }
}

} // namespace

// From 64 columns on the panel takes its 32: 80 columns leave 48 for the map, while 63 all go to
// the map.
int map_cols(int cols) { return cols >= min_cols_for_panel ? cols - panel_cols : cols; }

void init_map_screen() {
    // Reports the character set of the current LC_CTYPE locale, so setlocale must have run first.
    const char* codeset = nl_langinfo(CODESET);
    utf8_terminal = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    // No colours when NO_COLOR is present and not empty (no-color.org); the
    // marks are then told apart by bold, dim and reverse as on a terminal
    // without colours.
    const char* no_color = std::getenv("NO_COLOR");
    colours = has_colors() && (no_color == nullptr || *no_color == '\0');
    if (!colours) {
        return;
    }
    start_color();
    // Allows -1 as a background below, which keeps the terminal's own; it has to follow
    // start_color.
    use_default_colors();
    init_pair(pair_grid, COLOR_BLUE, -1);
    init_pair(pair_remote, COLOR_GREEN, -1);
    init_pair(pair_vehicle, COLOR_YELLOW, -1);
    init_pair(pair_driven, COLOR_MAGENTA, -1);
    init_pair(pair_local, COLOR_CYAN, -1);
    init_pair(pair_heading, COLOR_WHITE, -1);
    init_pair(pair_warning, COLOR_RED, -1);
}

void draw_map(const WorldMap& map, const Viewport& view, const ViewControls& controls,
              const PanelState& panel) {
    // Unlike clear, erase does not force a full repaint, so refresh can send just the cells that
    // changed.
    erase();
    const double step = grid_step(view);
    draw_grid(view, step);
    draw_marks(map, view);
    draw_scale_bar(view, step);
    // map_cols returns less than the full width exactly when there is room for the panel, whose
    // separator then stands in the first column after the map.
    if (map_cols(COLS) < COLS) {
        draw_panel(map, view, controls, panel, map_cols(COLS));
    }
    refresh();
}

} // namespace ravo::view
