#include "view/view_options.hpp"

#include "view/view_keys.hpp"

#include <stdexcept>

namespace ravo::view {

namespace {

int fps_of(const std::string& text) {
    int value = 0;
    if (text.empty() || text.size() > 2) {
        value = -1;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            value = -1;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 60) {
        throw std::invalid_argument("--max-fps: a number from 1 to 60 is needed, not '" + text + "'");
    }
    return value;
}

} // namespace

ViewOptions parse_view_options(const std::vector<std::string>& args) {
    ViewOptions options;
    bool input_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(arg + " needs a value");
            }
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--svg") {
            options.svg = value();
            if (options.svg.empty()) {
                throw std::invalid_argument("--svg needs a file name");
            }
        } else if (arg == "--max-fps") {
            options.max_fps = fps_of(value());
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw std::invalid_argument("unknown option: " + arg);
        } else if (input_given) {
            throw std::invalid_argument("only one input file can be given");
        } else {
            options.input = arg;
            input_given = true;
        }
    }
    return options;
}

std::string view_usage() {
    return "usage: ravo-view [--svg FILE] [--max-fps N] [INPUT]\n"
           "\n"
           "Shows a ravo-client event stream (JSON lines) as a live map in the terminal,\n"
           "or writes one SVG picture of the whole stream.\n"
           "\n"
           "  INPUT          the event stream: a file, or - for standard input (default: -)\n"
           "  --svg FILE     write the tracks of the whole stream to FILE as SVG and exit;\n"
           "                 no terminal needed (default: none, show the live map)\n"
           "  --max-fps N    redraw the live map at most N times per second, 1-60 (default: 20)\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           + key_help() +
           "NO_COLOR set and not empty: the map without colours.\n"
           "\n"
           "  ravo-client --shared-world 1 --duration-ms 60000 | ravo-view\n";
}

} // namespace ravo::view
