#pragma once

// The "summary" line that ends a ravo-swarm run's standard output.

#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"

namespace ravo::test {

// The last event of `text` (every line an event), which must be the
// summary; an empty object when there is none.
inline nlohmann::json summary_of(std::string_view text) {
    const auto lines = parse_events(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return nlohmann::json::object();
    EXPECT_EQ(lines.back().at("event"), "summary");
    return lines.back();
}

} // namespace ravo::test
