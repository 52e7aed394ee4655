/*
 * Cuts a program's text output into lines, parses them as JSON and picks events by name;
 * parse_events builds on split_lines, and events_named filters its result.
 */
#include "tests/support/event_lines.hpp"

namespace ravo::test {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.emplace_back(text.substr(start, end - start));
        // Steps over the line feed, so "a\n\nb" gives "a", "" and "b", while a final feed adds no
        // empty line; an empty line in the middle makes parse_events raise.
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::json> parse_events(std::string_view text) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : split_lines(text)) {
        events.push_back(nlohmann::json::parse(line));
    }
    return events;
}

std::vector<nlohmann::json> events_named(const std::vector<nlohmann::json>& events,
                                         std::string_view name) {
    std::vector<nlohmann::json> named;
    for (const nlohmann::json& event : events) {
        if (event["event"] == name) {
            named.push_back(event);
        }
    }
    return named;
}

} // namespace ravo::test
