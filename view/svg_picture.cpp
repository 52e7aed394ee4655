/*
 * Writes a session's tracks as one SVG document, straight to the stream from top to bottom.
 * frame_of turns the world extent into a Frame, and the grid, the tracks and the names map their
 * positions through its px and py, so they agree to the pixel. The order of writing is also the
 * stacking order: grid first, then the lines, then the end dots with their names, then the legend.
 * Remote colours come from a running index, which the pass over the lines and the pass over the
 * names must advance in the same way.
 */
#include "view/svg_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "view/scale_step.hpp"
#include "view/utf8_repair.hpp"

namespace ravo::view {

namespace {

// Geometry of the picture, in pixels.
constexpr double plot_width = 800;
// The plot's height follows the shape of the extent between these two limits, so a flat track
// still gets a readable plot and a tall one does not stretch the page.
constexpr double min_plot_height = 300;
constexpr double max_plot_height = 900;
constexpr double margin_left = 70;
constexpr double margin_right = 190;  // the legend
constexpr double margin_top = 50;
constexpr double margin_bottom = 60;
// Points closer than this to the last one written are left out.
constexpr double min_pixel_step = 0.5;
constexpr double min_span = 10;  // world units shown at least, across and up

// Neither the vehicles' orange nor the local avatar's red is in this palette, so a remote player
// cannot take either. The first entry also stands for the remote players in the legend.
constexpr std::array<std::string_view, 10> remote_colours{
    "#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#8c564b",
    "#e377c2", "#7f7f7f", "#bcbd22", "#3b5b92", "#5f9e6e"};
constexpr std::string_view vehicle_colour = "#ff7f0e";
constexpr std::string_view local_colour = "#d62728";

// A tenth of a pixel is finer than min_pixel_step, so rounding does not merge points worth
// writing. snprintf takes its decimal point from LC_NUMERIC; that part of the locale must stay
// "C", as a comma would split a coordinate in two.
std::string fixed(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A mark computed as 1e-17 or -0.0 would print just like that under %g, so values this close to
// zero become a plain 0.
std::string world_number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
    return text;
}

// A text as XML character data: markup escaped, control bytes and bytes
// that are not UTF-8 replaced by '?', so that any name keeps the file valid.
std::string xml_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Quotes matter because write_track puts the result inside a double-quoted attribute,
            // where a bare one would end the value.
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Tabs and line breaks fall under this too, so a name stays on one line.
            default: out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c); break;
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        // A length of 0 means that no valid sequence starts here. Stepping over just this one byte
        // lets the scan pick up again at the next: a stray FF between A and B gives "A?B".
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// The index counts remote players alone and is ignored for the other kinds. It wraps at the
// palette's size, so with ten colours the player at index 10 shares the colour of index 0.
std::string_view colour_of(const Track& track, std::size_t remote_index) {
    switch (track.kind) {
    case TrackKind::local: return local_colour;
    case TrackKind::vehicle: return vehicle_colour;
    case TrackKind::remote: break;
    }
    return remote_colours[remote_index % remote_colours.size()];
}

std::string_view kind_name(TrackKind kind) {
    switch (kind) {
    case TrackKind::local: return "local";
    case TrackKind::vehicle: return "vehicle";
    case TrackKind::remote: break;
    }
    return "remote";
}

// A remote player without a name is shown by entity number, so entity 17 becomes "#17". The text
// is raw; callers pass it through xml_text.
std::string label_of(const Track& track) {
    switch (track.kind) {
    case TrackKind::local: return "you";
    case TrackKind::vehicle: return "vehicle " + std::to_string(track.entity);
    case TrackKind::remote: break;
    }
    return track.name.empty() ? "#" + std::to_string(track.entity) : track.name;
}

// World to pixels: equal scale on both axes, +y up.
struct Frame {
    double min_x, max_x, min_y, max_y;  // world extent shown
    double scale;                        // pixels per world unit
    double plot_height;
    double px(double x) const { return margin_left + (x - min_x) * scale; }
    // Pixel rows grow downwards and world y upwards, hence the subtraction: max_y lands on
    // margin_top, at pixel 50, and min_y on the plot's lower edge.
    double py(double y) const { return margin_top + (max_y - y) * scale; }
};

// For an extent of 0 to 100 by 0 to 50, widening gives -5 to 105 by -2.5 to 52.5, so 110 by 55
// units. The plot becomes 800 * 55 / 110 = 400 pixels high, the scale about 7.27 pixels per unit,
// and nothing is left to centre.
Frame frame_of(const Extent& extent) {
    // With no points at all the picture shows a small square around the origin, so the axes can
    // still be drawn.
    double min_x = -min_span / 2, max_x = min_span / 2, min_y = -min_span / 2, max_y = min_span / 2;
    if (!extent.empty()) {
        min_x = extent.min_x;
        max_x = extent.max_x;
        min_y = extent.min_y;
        max_y = extent.max_y;
    }
    auto widen = [](double& low, double& high) {
        // The lower bound keeps a single point or a straight line from giving a span of zero, by
        // which the code below would divide.
        const double span = std::max(high - low, min_span);
        const double middle = (low + high) / 2;
        // A margin of 5 % on each side, so that no track runs along the frame.
        low = middle - span * 0.55;
        high = middle + span * 0.55;
    };
    widen(min_x, max_x);
    widen(min_y, max_y);
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    // Once the height is clamped the two axes would ask for different scales. An extent of 110 by
    // 11 units wants 80 pixels and gets 300; the smaller scale, 7.27, then fits both ways and
    // leaves about 30 units of height to spare, half above and half below.
    const double plot_height = std::clamp(plot_width * height / width, min_plot_height, max_plot_height);
    const double scale = std::min(plot_width / width, plot_height / height);
    // Centre the extent in the plot along the axis that has room to spare.
    const double spare_x = (plot_width / scale - width) / 2;
    const double spare_y = (plot_height / scale - height) / 2;
    return {min_x - spare_x, max_x + spare_x, min_y - spare_y, max_y + spare_y, scale, plot_height};
}

void write_axes(const Frame& f, std::ostream& out) {
    // One step, taken from the width, serves both axes, so the grid cells come out square.
    // write_legend repeats this expression to state the step, and the two must stay the same.
    const double step = scale_step((f.max_x - f.min_x) / 8);
    const double bottom = margin_top + f.plot_height;
    const double right = margin_left + plot_width;
    out << "<g class=\"grid\" stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    const std::vector<double> xs = scale_marks(f.min_x, f.max_x, step);
    const std::vector<double> ys = scale_marks(f.min_y, f.max_y, step);
    for (double x : xs) {
        out << "<line x1=\"" << fixed(f.px(x)) << "\" y1=\"" << fixed(margin_top) << "\" x2=\""
            << fixed(f.px(x)) << "\" y2=\"" << fixed(bottom) << "\"/>\n";
    }
    for (double y : ys) {
        out << "<line x1=\"" << fixed(margin_left) << "\" y1=\"" << fixed(f.py(y)) << "\" x2=\""
            << fixed(right) << "\" y2=\"" << fixed(f.py(y)) << "\"/>\n";
    }
    out << "</g>\n<g class=\"axes\">\n";
    out << "<rect x=\"" << fixed(margin_left) << "\" y=\"" << fixed(margin_top) << "\" width=\""
        << fixed(plot_width) << "\" height=\"" << fixed(f.plot_height)
        << "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (double x : xs) {
        out << "<text class=\"tick-x\" x=\"" << fixed(f.px(x)) << "\" y=\"" << fixed(bottom + 16)
            << "\" text-anchor=\"middle\">" << world_number(x) << "</text>\n";
    }
    for (double y : ys) {
        out << "<text class=\"tick-y\" x=\"" << fixed(margin_left - 6) << "\" y=\""
            << fixed(f.py(y)) << "\" text-anchor=\"end\" dominant-baseline=\"middle\">"
            << world_number(y) << "</text>\n";
    }
    out << "<text x=\"" << fixed(margin_left + plot_width / 2) << "\" y=\"" << fixed(bottom + 40)
        << "\" text-anchor=\"middle\">x (world units)</text>\n";
    out << "<text transform=\"translate(18 " << fixed(margin_top + f.plot_height / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">y (world units)</text>\n";
    out << "</g>\n";
}

// The counts are in the order local, remote, vehicle, as write_svg fills them.
void write_legend(const Frame& f, std::size_t counts[3], std::ostream& out) {
    const double x = margin_left + plot_width + 20;
    double y = margin_top + 10;
    out << "<g class=\"legend\">\n";
    struct Entry {
        std::string_view colour;
        std::string text;
        const char* dash;
        std::size_t count;
    };
    // Only what the picture holds.
    const Entry entries[] = {
        {local_colour, "local avatar", "", counts[0]},
        {remote_colours[0], "remote players (" + std::to_string(counts[1]) + ")", "", counts[1]},
        {vehicle_colour, "vehicles (" + std::to_string(counts[2]) + ")", " stroke-dasharray=\"6 3\"",
         counts[2]},
    };
    // y moves down only after an entry is drawn, so a skipped kind leaves no gap and the
    // last-position line follows directly.
    for (const Entry& e : entries) {
        if (e.count == 0) {
            continue;
        }
        out << "<line x1=\"" << fixed(x) << "\" y1=\"" << fixed(y) << "\" x2=\"" << fixed(x + 28)
            << "\" y2=\"" << fixed(y) << "\" stroke=\"" << e.colour << "\" stroke-width=\"3\""
            << e.dash << "/>\n";
        out << "<text x=\"" << fixed(x + 36) << "\" y=\"" << fixed(y)
            << "\" dominant-baseline=\"middle\">" << xml_text(e.text) << "</text>\n";
        y += 22;
    }
    out << "<circle cx=\"" << fixed(x + 14) << "\" cy=\"" << fixed(y) << "\" r=\"4\" fill=\"#444\"/>\n";
    out << "<text x=\"" << fixed(x + 36) << "\" y=\"" << fixed(y)
        << "\" dominant-baseline=\"middle\">last position</text>\n";
    out << "<text x=\"" << fixed(x) << "\" y=\"" << fixed(y + 26) << "\">grid: "
        << world_number(scale_step((f.max_x - f.min_x) / 8)) << " units</text>\n";
    out << "</g>\n";
}

// Colour and kind come from fixed tables and go out as they are; the label may hold a player's
// name and has to be escaped.
void write_track(const Frame& f, const Track& track, std::string_view colour, std::ostream& out) {
    out << "<polyline class=\"track " << kind_name(track.kind) << "\" data-entity=\"" << track.entity
        << "\" data-name=\"" << xml_text(label_of(track)) << "\" fill=\"none\" stroke=\"" << colour
        << "\" stroke-width=\"" << (track.kind == TrackKind::local ? "2.5" : "1.5") << "\""
        << (track.kind == TrackKind::vehicle ? " stroke-dasharray=\"6 3\"" : "")
        << " stroke-linejoin=\"round\" points=\"";
    double last_x = 0, last_y = 0;
    for (std::size_t i = 0; i < track.points.size(); ++i) {
        const double x = f.px(track.points[i].x);
        const double y = f.py(track.points[i].y);
        const bool final_point = i + 1 == track.points.size();
        // The distance is measured from the last point written, not from the previous one, so slow
        // movement adds up: points at 0, 0.2, 0.4 and 0.6 pixels give 0 and 0.6. The first and the
        // final point are always kept, so that the line reaches the dot drawn at the last
        // position.
        if (i > 0 && !final_point && std::hypot(x - last_x, y - last_y) < min_pixel_step) {
            continue;
        }
        out << (i > 0 ? " " : "") << fixed(x) << ',' << fixed(y);
        last_x = x;
        last_y = y;
    }
    out << "\"/>\n";
}

} // namespace

void write_svg(const Tracks& tracks, std::ostream& out) {
    const Frame f = frame_of(tracks.extent());
    // The width is fixed at 70 + 800 + 190 = 1060 pixels; the height varies with the plot, 510 for
    // one of 400.
    const double width = margin_left + plot_width + margin_right;
    const double height = margin_top + f.plot_height + margin_bottom;
    const std::vector<const Track*> all = tracks.ordered();
    std::size_t counts[3] = {0, 0, 0};
    for (const Track* t : all) {
        // These slots are read by position in the heading and in write_legend.
        ++counts[t->kind == TrackKind::local ? 0 : t->kind == TrackKind::remote ? 1 : 2];
    }

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fixed(width) << "\" height=\""
        << fixed(height) << "\" viewBox=\"0 0 " << fixed(width) << ' ' << fixed(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out << "<title>ravo session: " << all.size() << " tracks</title>\n";
    // An SVG has no background of its own, so without this the page behind would show through.
    out << "<rect width=\"" << fixed(width) << "\" height=\"" << fixed(height) << "\" fill=\"white\"/>\n";
    out << "<text x=\"" << fixed(margin_left) << "\" y=\"30\" font-size=\"16\">Tracks of "
        << counts[1] << " remote players, " << counts[2] << " vehicles"
        << (counts[0] ? " and the local avatar" : "") << "</text>\n";
    write_axes(f, out);

    out << "<g class=\"tracks\">\n";
    std::size_t remote_index = 0;
    for (const Track* t : all) {
        write_track(f, *t, colour_of(*t, remote_index), out);
        // Moves on after the colour has been chosen, and for remote players alone, so vehicles in
        // between use up no colours.
        remote_index += t->kind == TrackKind::remote ? 1 : 0;
    }
    out << "</g>\n<g class=\"names\">\n";
    remote_index = 0;
    // A second pass, so that no line drawn later covers a name. It starts the index again at 0 and
    // walks the same order, which gives a dot the colour of its line.
    for (const Track* t : all) {
        const std::string_view colour = colour_of(*t, remote_index);
        remote_index += t->kind == TrackKind::remote ? 1 : 0;
        // Needs at least one point in the track.
        const TrackPoint& last = t->points.back();
        out << "<circle cx=\"" << fixed(f.px(last.x)) << "\" cy=\"" << fixed(f.py(last.y))
            << "\" r=\"4\" fill=\"" << colour << "\"/>\n";
        out << "<text class=\"name\" x=\"" << fixed(f.px(last.x) + 6) << "\" y=\""
            << fixed(f.py(last.y) - 6) << "\">" << xml_text(label_of(*t)) << "</text>\n";
    }
    out << "</g>\n";
    write_legend(f, counts, out);
    out << "</svg>\n";
}

} // namespace ravo::view
