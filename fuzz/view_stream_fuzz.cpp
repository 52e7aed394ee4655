// ravo-view's reading of an event stream: any bytes, cut into lines, taken
// by the map model and the tracks, then drawn as an SVG picture. Nothing
// may crash, hang or read out of bounds, whatever the lines hold.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "view/input/view_event.hpp"
#include "view/input/line_buffer.hpp"
#include "view/svg/svg_picture.hpp"
#include "view/map/tracks.hpp"
#include "view/map/viewport.hpp"
#include "view/map/world_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ravo::view::WorldMap map;
    ravo::view::Tracks tracks;
    ravo::view::ViewEvent event;
    ravo::view::LineBuffer lines;
    auto take = [&](std::string_view line, bool overlong) {
        map.take_line(line, overlong);
        if (!overlong && ravo::view::parse_event_line(line, event) == ravo::view::LineStatus::event) {
            tracks.apply(event);
        }
    };
    lines.feed(std::string_view(reinterpret_cast<const char*>(data), size), take);
    lines.finish(take);

    ravo::view::Viewport view;
    view.resize(88, 40);
    view.fit(map.extent());
    for (const auto& [entity, mark] : map.remotes()) {
        (void)view.cell_of(mark.x, mark.y);
    }
    std::ostringstream svg;
    ravo::view::write_svg(tracks, svg);
    return 0;
}
