#pragma once

// The command line of ravo-view.

#include <string>
#include <vector>

#include "shared/cli/command_line.hpp"

namespace ravo::view {

struct ViewOptions {
    std::string input = "-";  // "-": standard input
    std::string svg;          // empty: the live terminal map
    std::uint32_t max_fps = 20;
    cli::Request request = cli::Request::run;  // or --help, --version: print that and exit
};

// Raises cli::UsageError with a one-line message for a command line that
// cannot be used.
ViewOptions parse_view_options(const std::vector<std::string>& args);

// The text of --help, --version or the bash completion.
std::string view_text(cli::Request request);

} // namespace ravo::view
