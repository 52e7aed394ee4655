/*
 * Draws all tracks of a session as one SVG document, written front to back to a stream. write_svg
 * fixes the frame from the extent, chooses the tracks to draw, turns their points into pixels and
 * thins them, and only then starts to write: axes, tracks, dots with names, legend. SVG paints in
 * document order, so this order also decides what lies on top. The lists for points, names and
 * colours run parallel to the list of drawn tracks and share its index. Names come from the stream
 * and must pass through xml_text before they are written.
 */
#include "view/svg/svg_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "view/map/scale_step.hpp"
#include "view/map/display_text.hpp"
#include "view/map/label_boxes.hpp"
#include "view/map/track_thinning.hpp"

namespace ravo::view {

namespace {

// Geometry of the picture, in pixels.
constexpr double plot_width = 800;
// These bounds keep the picture readable for tracks that run almost along one axis; frame_of then
// shows more of the world on the axis with room to spare.
constexpr double min_plot_height = 300;
constexpr double max_plot_height = 900;
// The margins hold what is written outside the plot: tick numbers and axis titles on the left and
// below, the heading above.
constexpr double margin_left = 70;
constexpr double margin_right = 230;  // the legend
constexpr double margin_top = 50;
constexpr double margin_bottom = 60;
// Points closer than this to the last one written are left out.
constexpr double min_pixel_step = 0.5;
// Names in the picture are cut to this many characters.
constexpr std::size_t svg_max_name_chars = 32;
constexpr double min_span = 10;  // world units shown at least, across and up

// Remotes beyond the tenth reuse these colours from the start.
constexpr std::array<std::string_view, 10> remote_colours{
    "#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#8c564b",
    "#e377c2", "#7f7f7f", "#bcbd22", "#3b5b92", "#5f9e6e"};
constexpr std::string_view vehicle_colour = "#ff7f0e";
constexpr std::string_view local_colour = "#d62728";

// A tenth of a pixel is fine enough for drawing and keeps long point lists short. snprintf cuts a
// number that is too long for the buffer instead of writing past it.
std::string fixed(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A mark at the origin may come out as a tiny remainder or as minus zero: from -3 with a step of
// 5, std::ceil gives -0, which %g would print as "-0".
std::string world_number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
    return text;
}

// A text as XML character data: markup escaped, control characters as
// their placeholders, bytes that are not UTF-8 and the two characters that
// XML refuses (U+FFFE, U+FFFF) as '?', so that any name keeps the file valid.
std::string xml_text(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // The loop header has no step of its own: next_code_point has to move `at` past what it
        // read.
        const char32_t c = next_code_point(text, at);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case 0xfffe:
        case 0xffff: out += '?'; break;
        default: append_shown(c, out); break;
        }
    }
    return out;
}

// `remote_index` counts remotes only, so vehicles and the local avatar do not use up colours of
// the palette.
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

// The player name is returned raw; write_svg shortens it and then escapes it.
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
    // The left edge of the world extent lands on pixel 70 and the right edge on 870, since
    // frame_of makes the width times the scale equal plot_width.
    double px(double x) const { return margin_left + (x - min_x) * scale; }
    // Pixels count downwards in SVG, so y is measured from the top of the extent.
    double py(double y) const { return margin_top + (max_y - y) * scale; }
};

// Without any position the frame is centred on the origin. One point or a straight line is widened
// to min_span, which also keeps the divisions below from dividing by zero.
Frame frame_of(const Extent& extent) {
    double min_x = -min_span / 2, max_x = min_span / 2, min_y = -min_span / 2, max_y = min_span / 2;
    if (!extent.empty()) {
        min_x = extent.min_x;
        max_x = extent.max_x;
        min_y = extent.min_y;
        max_y = extent.max_y;
    }
    auto widen = [](double& low, double& high) {
        // Halving before adding avoids an overflow that low + high could have with very large
        // coordinates.
        const double middle = low / 2 + high / 2;
        // Far from the origin a span of a few units is lost in rounding:
        // the picture shows at least a millionth of the distance.
        const double span = std::max({high - low, min_span, std::abs(middle) * 1e-6});
        // A margin of 5 % on each side, so that no track runs along the frame.
        low = middle - span * 0.55;
        high = middle + span * 0.55;
    };
    widen(min_x, max_x);
    widen(min_y, max_y);
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    // A widened extent of 400 by 100 asks for a height of 200, which is raised to 300. The scale
    // is then the smaller of 800 / 400 and 300 / 100, so 2 pixels per unit.
    const double plot_height = std::clamp(plot_width * height / width, min_plot_height, max_plot_height);
    const double scale = std::min(plot_width / width, plot_height / height);
    // Centre the extent in the plot along the axis that has room to spare.
    const double spare_x = (plot_width / scale - width) / 2;
    // In that example 300 pixels show 150 units, so 25 are added above and below the 100 of the
    // extent.
    const double spare_y = (plot_height / scale - height) / 2;
    return {min_x - spare_x, max_x + spare_x, min_y - spare_y, max_y + spare_y, scale, plot_height};
}

void write_axes(const Frame& f, std::ostream& out) {
    // One step serves both axes, which makes the grid cells square. A width of 11 units asks for
    // 1.375 and gets a step of 2.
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
    // The frame comes after the grid lines so that it is painted over their ends.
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

// `counts` holds local, remote and vehicle tracks in that order, as write_svg fills it. It covers
// tracks that were too short to be drawn as well.
void write_legend(const Frame& f, std::size_t counts[3], std::size_t names_left_out, std::ostream& out) {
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
    for (const Entry& e : entries) {
        if (e.count == 0) {
            continue;
        }
        out << "<line x1=\"" << fixed(x) << "\" y1=\"" << fixed(y) << "\" x2=\"" << fixed(x + 28)
            << "\" y2=\"" << fixed(y) << "\" stroke=\"" << e.colour << "\" stroke-width=\"3\""
            << e.dash << "/>\n";
        out << "<text x=\"" << fixed(x + 36) << "\" y=\"" << fixed(y)
            << "\" dominant-baseline=\"middle\">" << xml_text(e.text) << "</text>\n";
        // Only a written entry moves y on, so absent kinds leave no gap: with remotes alone they
        // stand at 60 and the dot follows at 82.
        y += 22;
    }
    out << "<circle cx=\"" << fixed(x + 14) << "\" cy=\"" << fixed(y) << "\" r=\"4\" fill=\"#444\"/>\n";
    out << "<text x=\"" << fixed(x + 36) << "\" y=\"" << fixed(y)
        << "\" dominant-baseline=\"middle\">last position</text>\n";
    // This repeats the step formula of write_axes; both must change together or the legend states
    // a wrong grid size.
    out << "<text x=\"" << fixed(x) << "\" y=\"" << fixed(y + 26) << "\">grid: "
        << world_number(scale_step((f.max_x - f.min_x) / 8)) << " units</text>\n";
    if (names_left_out > 0) {
        out << "<text class=\"names-left-out\" x=\"" << fixed(x) << "\" y=\"" << fixed(y + 48) << "\">"
            << "names left out: " << names_left_out << "</text>\n";
    }
    out << "</g>\n";
}

// `name` goes into an attribute as it is, so the caller must have escaped it, quotes included.
void write_track(const Track& track, const std::vector<Pixel>& points, std::string_view name,
                 std::string_view colour, std::ostream& out) {
    out << "<polyline class=\"track " << kind_name(track.kind) << "\" data-entity=\"" << track.entity
        << "\" data-name=\"" << name << "\" fill=\"none\" stroke=\"" << colour
        << "\" stroke-width=\"" << (track.kind == TrackKind::local ? "2.5" : "1.5") << "\""
        << (track.kind == TrackKind::vehicle ? " stroke-dasharray=\"6 3\"" : "")
        << " stroke-linejoin=\"round\" points=\"";
    // A track of a single point gives a line without length; the dot that write_svg adds at its
    // last position is what shows it.
    for (std::size_t i = 0; i < points.size(); ++i) {
        out << (i > 0 ? " " : "") << fixed(points[i].x) << ',' << fixed(points[i].y);
    }
    out << "\"/>\n";
}

} // namespace

void write_svg(const Tracks& tracks, std::ostream& out) {
    const Frame f = frame_of(tracks.extent());
    const double width = margin_left + plot_width + margin_right;
    const double height = margin_top + f.plot_height + margin_bottom;
    const std::vector<const Track*> all = tracks.ordered();
    std::size_t counts[3] = {0, 0, 0};
    for (const Track* t : all) {
        // The index order here, local, remote, vehicle, is the one write_legend and the heading
        // rely on.
        ++counts[t->kind == TrackKind::local ? 0 : t->kind == TrackKind::remote ? 1 : 2];
    }

    // The tracks drawn: all of them, or the longest (the local avatar's
    // always), in their order.
    std::vector<const Track*> drawn = all;
    if (drawn.size() > svg_max_tracks) {
        std::vector<const Track*> by_length = all;
        std::stable_sort(by_length.begin(), by_length.end(), [](const Track* a, const Track* b) {
            const bool a_local = a->kind == TrackKind::local, b_local = b->kind == TrackKind::local;
            // Putting the local avatar before any length comparison means the cut below cannot
            // remove it. The stable sort lets the earlier track win when two are equally long.
            return a_local != b_local ? a_local : a->points.size() > b->points.size();
        });
        by_length.resize(svg_max_tracks);
        const std::set<const Track*> chosen(by_length.begin(), by_length.end());
        // Erasing from `drawn`, instead of using the sorted list, keeps the original order, on
        // which colours and name placement depend.
        std::erase_if(drawn, [&](const Track* t) { return !chosen.contains(t); });
    }
    std::vector<std::vector<Pixel>> points;
    points.reserve(drawn.size());
    for (const Track* t : drawn) {
        std::vector<Pixel>& p = points.emplace_back();
        p.reserve(t->points.size());
        for (const TrackPoint& q : t->points) {
            p.push_back({f.px(q.x), f.py(q.y)});
        }
        // Closeness is judged in pixels, so it follows the scale: at 2 pixels per unit, points
        // less than 0.25 units apart are dropped.
        drop_close_points(p, min_pixel_step);
    }
    // Shares are worked out after close points are gone, so that a long track that hardly moves
    // does not claim budget it no longer needs.
    const std::vector<std::size_t> shares = point_shares(points, svg_max_points);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Each share is at least one and ordered() returns no empty track, so the calls to back()
        // further down have a point to read.
        thin(points[i], shares[i]);
    }
    std::vector<std::string> names;
    names.reserve(drawn.size());
    for (const Track* t : drawn) {
        // Names are cut before they are escaped; the other way round, the cut could fall inside an
        // entity such as &amp; and break the XML.
        names.push_back(shown_text(label_of(*t), svg_max_name_chars));
    }

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fixed(width) << "\" height=\""
        << fixed(height) << "\" viewBox=\"0 0 " << fixed(width) << ' ' << fixed(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out << "<title>ravo session: " << all.size() << " tracks</title>\n";
    out << "<rect width=\"" << fixed(width) << "\" height=\"" << fixed(height) << "\" fill=\"white\"/>\n";
    out << "<text x=\"" << fixed(margin_left) << "\" y=\"30\" font-size=\"16\">Tracks of "
        << counts[1] << " remote players, " << counts[2] << " vehicles"
        << (counts[0] ? " and the local avatar" : "");
    // The heading counts all tracks, so it says so when fewer are drawn.
    if (drawn.size() < all.size()) {
        out << " (the " << drawn.size() << " longest drawn)";
    }
    out << "</text>\n";
    write_axes(f, out);

    std::vector<std::string_view> colours;
    colours.reserve(drawn.size());
    std::size_t remote_index = 0;
    for (const Track* t : drawn) {
        colours.push_back(colour_of(*t, remote_index));
        // The index moves on after a remote has taken its colour, so neighbouring remotes in the
        // drawn order get different ones.
        remote_index += t->kind == TrackKind::remote ? 1 : 0;
    }
    out << "<g class=\"tracks\">\n";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // The escaped name is a temporary that lives until this call ends, long enough for the
        // view write_track takes.
        write_track(*drawn[i], points[i], xml_text(names[i]), colours[i], out);
    }
    out << "</g>\n<g class=\"names\">\n";
    // Every last position keeps its dot free; then the names where they
    // fit, in the order of the tracks (the local avatar's first). A name
    // left out is still the dot's title.
    LabelBoxes boxes({margin_left, margin_top, margin_left + plot_width, margin_top + f.plot_height});
    // This matches the radius of 4 written into the circles below; change both together, or names
    // may touch the dots.
    constexpr double dot = 4;
    for (const std::vector<Pixel>& p : points) {
        boxes.reserve({p.back().x - dot, p.back().y - dot, p.back().x + dot, p.back().y + dot});
    }
    std::size_t left_out = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const Pixel& last = points[i].back();
        const std::string name = xml_text(names[i]);
        // The width is measured on the unescaped name, because a reader sees one character where
        // the file holds &amp;.
        const std::optional<NamePlace> place = boxes.place_name(last.x, last.y, text_width(names[i]));
        out << "<circle cx=\"" << fixed(last.x) << "\" cy=\"" << fixed(last.y) << "\" r=\"4\" fill=\""
            << colours[i] << "\">";
        // Most viewers show a title when the pointer rests on the dot, so the name can still be
        // found there.
        if (!place) {
            out << "<title>" << name << "</title>";
            ++left_out;
        }
        out << "</circle>\n";
        if (place) {
            // With `end` set, x is where the text stops, and the name runs to the left of it.
            out << "<text class=\"name\" x=\"" << fixed(place->x) << "\" y=\"" << fixed(place->y) << '"'
                << (place->end ? " text-anchor=\"end\"" : "") << '>' << name << "</text>\n";
        }
    }
    out << "</g>\n";
    // The legend comes last because the number of names left out is known only once all of them
    // have been tried.
    write_legend(f, counts, left_out, out);
    out << "</svg>\n";
}

} // namespace ravo::view
