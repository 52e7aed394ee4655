/*
 * Runs the program from command line to exit status. Options are parsed first, and a request for
 * text is answered before any input is opened. Otherwise the input goes either to the SVG writer,
 * which reads it to its end, or to the live terminal map. Failures below view_main travel as
 * exceptions and become a message on standard error and a status there.
 */
#include "view/view_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "view/input/view_event.hpp"
#include "view/input/line_buffer.hpp"
#include "view/svg/svg_picture.hpp"
#include "view/terminal/terminal_view.hpp"
#include "view/map/tracks.hpp"
#include "view/view_options.hpp"

namespace ravo::view {

namespace {

int open_input(const std::string& input) {
    if (input == "-") {
        return STDIN_FILENO;
    }
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + input + ": " + std::strerror(errno));
    }
    return fd;
}

// Reads the whole stream and writes its picture.
void write_picture(int fd, const std::string& svg_path) {
    Tracks tracks;
    ViewEvent event;
    LineBuffer lines;
    // Shared by feed() and finish(). Overlong lines and lines that don't parse as an event are
    // skipped, so one bad line doesn't stop the picture. The one `event` is reused for every line.
    auto take = [&](std::string_view line, bool overlong) {
        if (!overlong && parse_event_line(line, event) == LineStatus::event) {
            tracks.apply(event);
        }
    };
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), take);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
        }
    }
    // Must follow the loop: it lets the buffer hand over what is left when the input ends without
    // a line feed.
    lines.finish(take);

    // Written beside the target first, so that a failure leaves no half picture.
    const std::string partial = svg_path + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (out) {
            write_svg(tracks, out);
            // Pushes buffered data out now, so that a full disk shows in the stream's state before
            // the rename. If the open failed, both steps are skipped and the check below reports
            // it.
            out.flush();
        }
        if (!out) {
            std::remove(partial.c_str());
            throw std::runtime_error("cannot write " + svg_path);
        }
    }
    // Runs after the stream's scope has closed the file. The partial file lies in the target's
    // directory, so the rename replaces an existing picture in one step.
    if (std::rename(partial.c_str(), svg_path.c_str()) != 0) {
        // Saved first, since remove() may overwrite errno.
        const int error = errno;
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write " + svg_path + ": " + std::strerror(error));
    }
}

} // namespace

int view_main(int argc, char** argv) {
    ViewOptions options;
    try {
        options = parse_view_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::cerr << "ravo-view: " << e.what() << "\n(ravo-view --help shows the options)\n";
        return 2;
    }
    if (options.request != cli::Request::run) {
        return cli::write_text(view_text(options.request));
    }
    try {
        const int fd = open_input(options.input);
        // Without a pipe or file, reading would wait on the keyboard for events.
        if (fd == STDIN_FILENO && ::isatty(fd)) {
            throw std::runtime_error(
                "standard input is a terminal: pipe a ravo-client stream in or name a file");
        }
        if (!options.svg.empty()) {
            write_picture(fd, options.svg);
            return 0;
        }
        return run_terminal_view(fd, static_cast<int>(options.max_fps));
    } catch (const std::exception& e) {
        std::cerr << "ravo-view: " << e.what() << '\n';
        return 1;
    }
}

} // namespace ravo::view
