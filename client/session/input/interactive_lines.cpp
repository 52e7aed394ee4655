/*
 * Passes lines from a blocking reader to the sessions through one locked queue. The reader trims
 * and appends each line and marks the end of input once; take_interactive_line removes lines from
 * the front without waiting for input.
 */
#include "client/session/input/interactive_lines.hpp"

#include <string_view>
#include <utility>

#include "shared/platform/read_line.hpp"

namespace ravo {

std::deque<std::string>& pending_lines = *new std::deque<std::string>();
bool input_ended = false;
std::mutex& lines_mutex = *new std::mutex();

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

void trim_line(std::string& line) {
    if (std::string_view(line).starts_with(byte_order_mark)) {
        line.erase(0, byte_order_mark.size());
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
}

} // namespace

void read_interactive_lines(std::FILE* in) {
    std::string line;
    // A last line without '\n' is handed out too.
    while (read_line(in, line)) {
        trim_line(line);
        // Locked only after the blocking read has returned, so a session taking a line never waits
        // for someone to type.
        std::lock_guard<std::mutex> lock(lines_mutex);
        pending_lines.push_back(std::move(line));
    }
    std::lock_guard<std::mutex> lock(lines_mutex);
    input_ended = true;
}

void read_interactive_lines() {
    read_interactive_lines(stdin);
}

bool take_interactive_line(std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    if (pending_lines.empty()) {
        line.clear();
    } else {
        line = std::move(pending_lines.front());
        pending_lines.pop_front();
    }
    // True can come together with the last line, so the caller must handle the line before acting
    // on the end.
    return input_ended && pending_lines.empty();
}

} // namespace ravo
