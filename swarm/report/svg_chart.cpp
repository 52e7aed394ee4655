/*
 * Builds a line chart as one SVG string. svg_line_chart first scans the series for the longest one
 * and the largest value, which fix the scales of both axes. The lambdas x_of and y_of then map
 * seconds and values to drawing units for the grid, the labels and the lines alike. Elements are
 * appended in drawing order, so the lines lie on top of the grid. Titles, units and series names
 * go through html_escape before they enter the markup.
 */
#include "swarm/report/svg_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "swarm/report/html_escape.hpp"

namespace ravo::swarm {

namespace {

// Sizes are in viewBox units. The margins leave a plot of 800 by 192: 880 - 64 - 16 across and 270
// - 44 - 34 down.
constexpr double width = 880;
constexpr double height = 270;
constexpr double left = 64;
constexpr double right = 16;
constexpr double top = 44;
constexpr double bottom = 34;
constexpr const char* colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                  "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};

std::string number(double value, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A round top for the y axis at or above `largest`: 1, 2 or 5 times a
// power of ten.
double nice_top(double largest) {
    // Written as a negation so that NaN also gives 1. An all-zero chart needs a top above 0,
    // because y_of divides by it.
    if (!(largest > 0)) {
        return 1;
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(largest)));
    // For 37 the magnitude is 10, and 10 and 20 are too small, so the top is 50. For 60 the last
    // step gives 100.
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * magnitude >= largest) return step * magnitude;
    }
    return 10 * magnitude;
}

std::string label(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::string time_label(std::size_t second) {
    char text[32];
    if (second < 120) {
        std::snprintf(text, sizeof text, "%zu s", second);
    } else {
        // From two minutes on the label is minutes and seconds, so 125 becomes 2:05.
        std::snprintf(text, sizeof text, "%zu:%02zu", second / 60, second % 60);
    }
    return text;
}

} // namespace

std::string svg_line_chart(const std::string& title, const std::string& unit,
                           const std::vector<ChartSeries>& series) {
    // Starts at 1 so that seconds - 1 below cannot wrap when there are no series or only empty
    // ones.
    std::size_t seconds = 1;
    double largest = 0;
    for (const ChartSeries& line : series) {
        seconds = std::max(seconds, line.values.size());
        for (const double value : line.values) {
            // NaN marks a second without a value and must not take part in the scale.
            if (!std::isnan(value)) largest = std::max(largest, value);
        }
    }
    const double y_top = nice_top(largest);
    const double plot_w = width - left - right;
    const double plot_h = height - top - bottom;
    auto x_of = [&](std::size_t k) {
        // The first second lies on the left edge and the last on the right one. With 11 seconds
        // they are 80 units apart. A single second has no span to divide by and stays at the left.
        return left + (seconds <= 1 ? 0 : plot_w * static_cast<double>(k) / static_cast<double>(seconds - 1));
    };
    // SVG counts y downwards, so the value is subtracted: 0 lies at 236 and y_top at 44.
    auto y_of = [&](double v) { return top + plot_h - plot_h * v / y_top; };

    std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      number(width, 0) + " " + number(height, 0) + "\" role=\"img\">";
    out += "<title>" + html_escape(title) + "</title>";
    out += "<text class=\"title\" x=\"" + number(left, 0) + "\" y=\"18\">" + html_escape(title) +
           (unit.empty() ? "" : " (" + html_escape(unit) + ")") + "</text>";
    // Legend.
    double legend_x = left;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const char* color = colors[i % std::size(colors)];
        out += "<rect x=\"" + number(legend_x, 0) + "\" y=\"26\" width=\"12\" height=\"4\" fill=\"" +
               color + "\"/><text class=\"legend\" x=\"" + number(legend_x + 16, 0) +
               "\" y=\"32\">" + html_escape(series[i].name) + "</text>";
        // An estimate of the text's width, at 7 units per byte: a name of 10 bytes moves the next
        // entry by 98. The cap at 60 bytes limits the step, not the name shown.
        legend_x += 28 + 7.0 * static_cast<double>(std::min<std::size_t>(series[i].name.size(), 60));
    }
    // Grid and axes.
    for (int step = 0; step <= 4; ++step) {
        const double value = y_top * step / 4;
        const std::string y = number(y_of(value));
        out += "<line class=\"grid\" x1=\"" + number(left, 0) + "\" x2=\"" + number(width - right, 0) +
               "\" y1=\"" + y + "\" y2=\"" + y + "\"/><text class=\"axis\" x=\"" +
               number(left - 6, 0) + "\" y=\"" + number(y_of(value) + 4) +
               "\" text-anchor=\"end\">" + label(value) + "</text>";
    }
    // Time ticks at a round step: at most 9 labels.
    std::size_t step = 1;
    for (const std::size_t candidate : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200}) {
        step = candidate;
        // Eight steps after the label at 0 make nine. For 61 seconds, 60 / 5 is 12 and too many,
        // while 60 / 10 is 6, so labels stand every 10 seconds.
        if ((seconds - 1) / candidate <= 8) break;
    }
    for (std::size_t second = 0; second < seconds; second += step) {
        out += "<text class=\"axis\" x=\"" + number(x_of(second)) + "\" y=\"" +
               number(height - bottom + 18, 0) + "\" text-anchor=\"middle\">" + time_label(second) +
               "</text>";
    }
    // Lines, broken where a second has no value.
    for (std::size_t i = 0; i < series.size(); ++i) {
        const char* color = colors[i % std::size(colors)];
        std::string points;
        std::size_t count = 0;
        // Ends the current run of points and empties it for the next. A polyline with one point
        // would draw nothing, hence the dot; an empty run, as after two NaN in a row, adds no
        // element.
        auto flush = [&] {
            if (count == 1) {
                // A single point: a dot.
                const std::size_t comma = points.find(',');
                out += "<circle class=\"series\" cx=\"" + points.substr(0, comma) + "\" cy=\"" +
                       points.substr(comma + 1, points.size() - comma - 2) + "\" r=\"2.5\" fill=\"" +
                       color + "\"/>";
            } else if (count > 1) {
                out += "<polyline class=\"series\" fill=\"none\" stroke=\"" + std::string(color) +
                       "\" stroke-width=\"1.8\" points=\"" + points + "\"/>";
            }
            points.clear();
            count = 0;
        };
        for (std::size_t k = 0; k < series[i].values.size(); ++k) {
            const double value = series[i].values[k];
            if (std::isnan(value)) {
                flush();
                continue;
            }
            points += number(x_of(k)) + "," + number(y_of(value)) + " ";
            ++count;
        }
        // The last run has no NaN after it to end it, so it is drawn here.
        flush();
    }
    out += "</svg>\n";
    return out;
}

} // namespace ravo::swarm
