#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ravo::swarm {

// One line of a chart: a value per second; NaN where there is none (the
// line breaks there).
struct ChartSeries {
    std::string name;
    std::vector<double> values;
};

// A line chart over the seconds of a test as inline SVG: axes with a grid
// and labels, one polyline per series and a legend. Names are escaped.
std::string svg_line_chart(const std::string& title, const std::string& unit,
                           const std::vector<ChartSeries>& series);

} // namespace ravo::swarm
