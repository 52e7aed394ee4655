/*
 * Defines the command line once and uses it for both parsing and printing. view_program() supplies
 * the fixed texts and error wordings, and describe() binds each option to a field of a
 * ViewOptions. Both public functions build a fresh command line from these two, so the help can't
 * drift from what the parser accepts.
 */
#include "view/view_options.hpp"

#include "view/terminal/view_keys.hpp"

namespace ravo::view {

namespace {

cli::Program view_program() {
    cli::Program program;
    program.name = "ravo-view";
    program.synopsis = "usage: ravo-view [--svg FILE] [--max-fps N] [INPUT]\n"
                       "       ravo-view --help | --version\n";
    program.about = "Shows a ravo-client event stream (JSON lines) as a live map in the terminal,\n"
                    "or writes one SVG picture of the whole stream.\n";
    // key_help() ends in a line feed, so the NO_COLOR sentence starts on its own line.
    program.footer = key_help() +
                     "NO_COLOR set and not empty: the map without colours.\n"
                     "\n"
                     "  ravo-client --shared-world 1 --duration-ms 60000 | ravo-view\n";
    program.help_names = "-h,--help";
    program.wording.missing_value = [](const std::string& option) { return option + " needs a value"; };
    program.wording.unknown_option = [](const std::string& option) { return "unknown option: " + option; };
    program.wording.extra_word = [](const std::string&) { return std::string("only one input file can be given"); };
    // For the text 99 and the bounds 1 and 60 this gives "a number from 1 to 60 is needed, not
    // '99'".
    program.wording.bad_number = [](NumberFault, const std::string& text, std::uint32_t min, std::uint32_t max) {
        return "a number from " + std::to_string(min) + " to " + std::to_string(max) + " is needed, not '" + text +
               "'";
    };
    return program;
}

// The --svg handler keeps a reference to `options`, so that object must outlive any parsing done
// with `line`.
void describe(cli::CommandLine& line, ViewOptions& options) {
    line.argument("INPUT", options.input, "the event stream: a file, or - for standard input", options.input,
                  cli::Completion::file());
    line.value(
        "--svg", "FILE", "write the tracks of the whole stream to FILE as SVG and exit; no terminal needed",
        "none: show the live map",
        [&options](const std::string& value) {
            // An empty path in ViewOptions means the live map, so accepting an empty value would
            // silently ignore the option.
            if (value.empty()) {
                throw cli::UsageError("--svg needs a file name");
            }
            options.svg = value;
        },
        cli::Completion::file_named("*.svg"));
    line.number("--max-fps", options.max_fps, 1, 60, "redraw the live map at most N times per second, 1-60",
                cli::Completion::of({"10", "20", "30", "60"}), "N");
}

} // namespace

ViewOptions parse_view_options(const std::vector<std::string>& args) {
    ViewOptions options;
    cli::CommandLine line(view_program());
    describe(line, options);
    options.request = line.parse(args);
    return options;
}

std::string view_text(cli::Request request) {
    // Only gives describe() something to bind to and to take the defaults from; no arguments are
    // parsed here.
    ViewOptions defaults;
    cli::CommandLine line(view_program());
    describe(line, defaults);
    return line.text(request);
}

} // namespace ravo::view
