#include "client/session/input/command_script.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "shared/platform/files.hpp"
#include "shared/platform/read_line.hpp"

namespace ravo {
namespace {

// Removes a UTF-8 byte order mark from the front and '\r' and spaces from
// the end of a line.
void trim_line(std::string& line) {
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
}

} // namespace

void append_commands(std::string_view text, std::vector<std::string>& commands) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t first = piece.find_first_not_of(' ');
        if (first != std::string_view::npos) commands.emplace_back(piece.substr(first));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void append_commands_file(const std::string& path, std::vector<std::string>& commands) {
    const std::filesystem::path file = platform::file_path(path);
    const platform::ReadFile in(platform::open_for_reading(path));
    std::error_code ec;
    // A directory opens on this platform but is not a readable file.
    if (!in || std::filesystem::is_directory(file, ec)) {
        throw std::runtime_error("cannot read commands file");
    }
    std::string line;
    while (read_line(in.get(), line)) {
        trim_line(line);
        if (line.empty() || line.front() == '#') continue;
        commands.push_back(line);
    }
    if (std::ferror(in.get())) throw std::runtime_error("cannot read commands file");
}

} // namespace ravo
