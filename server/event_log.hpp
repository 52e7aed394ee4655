#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shared/text/json_escape.hpp"

namespace ravo::server {

// One event line under construction: {"event":"NAME" then members in the
// order they are added, no whitespace.
class EventLine {
public:
    explicit EventLine(std::string_view event);

    EventLine& number(std::string_view key, std::uint64_t value);
    EventLine& flag(std::string_view key, bool value);
    EventLine& text(std::string_view key, std::string_view value);

    // The finished line with its closing brace and line feed.
    const std::string& finish();

private:
    void key(std::string_view name);

    std::string line_;
    bool finished_ = false;
};

// Writes event lines to standard output (or another stream), each flushed
// as soon as it is written. A failing stream is left failed; writing an
// event never raises.
class EventLog {
public:
    explicit EventLog(std::FILE* out = stdout) : out_(out) {}

    void write(EventLine& line);

private:
    std::FILE* out_;
};

} // namespace ravo::server
