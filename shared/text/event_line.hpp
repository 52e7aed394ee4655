#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo {

// Builds one JSON event line: '{"event":"name"', then ',"key":value' per
// member in the order they are added, then '}' and a line feed; no
// whitespace. The buffer keeps its capacity from line to line, so a line
// reused with `begin` does not allocate once it has grown. Keys and event
// names are the program's own words and are written unescaped.
class EventLine {
public:
    EventLine() = default;
    explicit EventLine(std::string_view event) { begin(event); }

    // Starts a new line, dropping the one before.
    EventLine& begin(std::string_view event);

    EventLine& number(std::string_view key, std::uint64_t value);
    EventLine& signed_number(std::string_view key, std::int64_t value);
    // An unsigned integer between double quotes.
    EventLine& quoted_number(std::string_view key, std::uint64_t value);
    EventLine& flag(std::string_view key, bool value);
    // printf "%g" with precision 6 (float arguments convert exactly).
    // A non-finite value is written as null, so the line stays valid JSON.
    EventLine& real(std::string_view key, double value);
    // A JSON-escaped text between double quotes.
    EventLine& text(std::string_view key, std::string_view value);
    // Bytes between double quotes without escaping: fixed words only.
    EventLine& raw_text(std::string_view key, std::string_view value);
    // Bytes appended as they are, with no separator.
    EventLine& raw_bytes(std::string_view bytes);

    // The finished line, closing brace and line feed included. Closes the
    // line on the first call; later calls return the same line.
    std::string_view finish();

private:
    void key(std::string_view name);

    std::string buffer_;
    bool finished_ = false;
};

} // namespace ravo
