#pragma once

// Reading the JSON-line events a program wrote.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravo::test {

// The lines of `text` without their line feeds; the last line may lack one.
std::vector<std::string> split_lines(std::string_view text);

// Every line of `text` parsed as one JSON event (a line that is not JSON
// raises nlohmann::json::parse_error).
std::vector<nlohmann::json> parse_events(std::string_view text);

// The events whose "event" member is `name`, in their order.
std::vector<nlohmann::json> events_named(const std::vector<nlohmann::json>& events,
                                         std::string_view name);

} // namespace ravo::test
