// The SVG picture drawn from tracks in memory: its size bound, its names
// and positions at the edge of what a position can be.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "view/input/view_event.hpp"
#include "view/svg/svg_picture.hpp"
#include "view/map/tracks.hpp"

namespace ravo::view {
namespace {

ViewEvent remote(std::uint64_t entity, double x, double y, const std::string& name) {
    ViewEvent e;
    e.kind = EventKind::remote;
    e.entity = entity;
    e.x = x;
    e.y = y;
    e.name = name;
    return e;
}

ViewEvent vehicle(std::uint64_t entity, double x, double y) {
    ViewEvent e;
    e.kind = EventKind::vehicle;
    e.entity = entity;
    e.x = x;
    e.y = y;
    return e;
}

std::string svg_of(const Tracks& tracks) {
    std::ostringstream out;
    write_svg(tracks, out);
    return out.str();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The characters of a UTF-8 text.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

TEST(SvgPicture, AnyNumberOfTracksAndPointsGivesAPictureOfBoundedSize) {
    // 5000 players standing on a grid, and one that walks back and forth
    // across the world 300 000 times.
    Tracks tracks;
    for (std::uint64_t i = 0; i < 5000; ++i) {
        tracks.apply(remote(10 + i, static_cast<double>(i % 100) * 4 - 200, static_cast<double>(i / 100) * 8 - 200,
                            "bot-" + std::to_string(10 + i)));
    }
    constexpr int walks = 300000;
    for (int i = 0; i < walks; ++i) {
        tracks.apply(remote(1, i % 2 ? 190 : -190, -190 + 380.0 * i / walks, "walker"));
    }
    const std::string svg = svg_of(tracks);
    EXPECT_LT(svg.size(), 2500000u);
    EXPECT_EQ(count(svg, "<polyline class=\"track"), svg_max_tracks);
    EXPECT_NE(svg.find("Tracks of 5001 remote players, 0 vehicles (the 1000 longest drawn)"), std::string::npos);

    // The longest track is among those drawn, thinned, with its first and
    // last points; all points together stay within the bound.
    // (Read without std::regex: its matching recurses over long texts.)
    std::size_t points = 0;
    std::size_t walker_points = 0;
    for (std::size_t at = svg.find("<polyline "); at != std::string::npos; at = svg.find("<polyline ", at + 1)) {
        const std::size_t begin = svg.find("points=\"", at) + 8;
        const std::string p = svg.substr(begin, svg.find('"', begin) - begin);
        const std::size_t n = count(p, ",");
        points += n;
        const std::string walker = "<polyline class=\"track remote\" data-entity=\"1\"";
        if (svg.compare(at, walker.size(), walker) == 0) {
            walker_points = n;
            // From the left edge at the bottom to the right one at the top.
            const double first_x = std::stod(p), last_x = std::stod(p.substr(p.rfind(' ') + 1));
            EXPECT_LT(first_x, last_x);
        }
    }
    EXPECT_LE(points, svg_max_points + svg_max_tracks);
    EXPECT_GT(walker_points, svg_max_points / 2);
    EXPECT_LT(walker_points, static_cast<std::size_t>(walks));
}

TEST(SvgPicture, NamesNeverOverlapAndANameLeftOutIsTheDotsTitle) {
    // Vehicles parked one unit apart in a row, players crowded beside them,
    // in a world 400 units wide: at about 2 pixels per unit every name
    // written at its mark would run into the next one.
    Tracks tracks;
    for (std::uint64_t id = 30; id < 40; ++id) {
        tracks.apply(vehicle(id, static_cast<double>(id) - 30, 0));
    }
    for (std::uint64_t id = 1; id < 20; ++id) {
        tracks.apply(remote(id, static_cast<double>(id % 5) * 2, static_cast<double>(id / 5) * 3 + 1,
                            "player-with-a-long-name-" + std::to_string(id)));
    }
    tracks.apply(remote(50, -200, -200, "far-left"));
    tracks.apply(remote(51, 200, 200, "far-right"));
    const std::string svg = svg_of(tracks);

    struct Name {
        double left, top, right, bottom;
        std::string text;
    };
    std::vector<Name> names;
    const std::regex element("<text class=\"name\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"( text-anchor=\"end\")?>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        const std::string text = (*it)[4];
        // Narrower than any 12-pixel sans-serif font draws it.
        const double width = 5.5 * static_cast<double>(characters(text));
        const bool end = (*it)[3].matched;
        names.push_back({end ? x - width : x, y - 8, end ? x : x + width, y + 2, text});
    }
    ASSERT_GE(names.size(), 3u) << svg;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            const Name& a = names[i];
            const Name& b = names[j];
            const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            EXPECT_TRUE(apart) << a.text << " overlaps " << b.text;
        }
    }
    // The marks at the corners have room: a name near the right edge goes
    // to the left of its mark.
    EXPECT_NE(svg.find(">far-left</text>"), std::string::npos);
    EXPECT_NE(svg.find("text-anchor=\"end\">far-right</text>"), std::string::npos);
    // Every track's name is written, or is its dot's title; the legend
    // counts those left out.
    const std::size_t titles = count(svg, "\"><title>");
    EXPECT_GT(titles, 0u);
    EXPECT_EQ(names.size() + titles, 31u);
    EXPECT_NE(svg.find(">names left out: " + std::to_string(titles) + "</text>"), std::string::npos);
}

TEST(SvgPicture, ALongNameIsCutWithAnEllipsis) {
    Tracks tracks;
    tracks.apply(remote(1, 0, 0, std::string(40, 'n')));
    const std::string svg = svg_of(tracks);
    const std::string cut = std::string(31, 'n') + "\xe2\x80\xa6";
    EXPECT_NE(svg.find(">" + cut + "</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("data-name=\"" + cut + "\""), std::string::npos);
}

TEST(SvgPicture, PositionsAtTheEdgeOfTheFloatRangeGiveNoNumberThatIsNotOne) {
    struct Case {
        const char* what;
        std::vector<ViewEvent> events;
    };
    const Case cases[] = {
        {"the whole float range", {remote(1, 3.4e38, 3.4e38, "a"), remote(2, -3.4e38, -3.4e38, "b")}},
        {"one point far out", {remote(1, 3e38, -3e38, "a")}},
        {"beyond the float range", {remote(1, 1e308, 0, "a"), remote(2, -1e308, 0, "b"), remote(3, 1, 2, "c")}},
        {"not finite", {remote(1, std::numeric_limits<double>::infinity(), 0, "a"),
                        remote(2, std::numeric_limits<double>::quiet_NaN(), 0, "b")}},
    };
    const std::regex number_attribute("(?:x|y|cx|cy|x1|x2|y1|y2|width|height|points)=\"([^\"]*)\"");
    const std::regex number("-?[0-9]+\\.[0-9]");
    for (const Case& c : cases) {
        Tracks tracks;
        for (const ViewEvent& e : c.events) {
            tracks.apply(e);
        }
        const std::string svg = svg_of(tracks);
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number_attribute); it != std::sregex_iterator(); ++it) {
            const std::string value = (*it)[1];
            EXPECT_TRUE(value.find("nan") == std::string::npos && value.find("inf") == std::string::npos)
                << c.what << ": " << (*it)[0];
        }
        EXPECT_EQ(svg.find("nan\""), std::string::npos) << c.what;
    }
}

} // namespace
} // namespace ravo::view
