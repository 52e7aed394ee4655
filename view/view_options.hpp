#pragma once

// The command line of ravo-view.

#include <string>
#include <vector>

namespace ravo::view {

struct ViewOptions {
    std::string input = "-";  // "-": standard input
    std::string svg;          // empty: the live terminal map
    int max_fps = 20;
    bool help = false;
    bool version = false;
};

// Raises std::invalid_argument with a one-line message for a command line
// that cannot be used.
ViewOptions parse_view_options(const std::vector<std::string>& args);

// The text of --help.
std::string view_usage();

} // namespace ravo::view
