#pragma once

#include <string>
#include <string_view>

namespace ravo {

// Escapes a text for use inside a JSON string (without the quotes), byte by
// byte: tab, line feed, carriage return, '"' and '\' become \t \n \r \" \\,
// every other byte below 0x20 becomes \u00XX (lower-case hex), and every byte
// from 0x20 up (0x7F and 0x80..0xFF included) is copied unchanged.
std::string json_escape(std::string_view text);

// Same, appending to `out` so that a caller can reuse one buffer.
void append_json_escaped(std::string& out, std::string_view text);

} // namespace ravo
