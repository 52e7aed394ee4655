#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravo::view {

// The length of the UTF-8 sequence starting at text[at] (1 to 4), or 0 when
// the bytes there are not one (a stray continuation byte, an overlong or
// cut-off sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// `text` with every byte that does not belong to a UTF-8 sequence replaced
// by '?'. The client passes player names and texts through byte for byte,
// so a line may hold such bytes; JSON readers and XML refuse them.
void repair_utf8(std::string_view text, std::string& out);

} // namespace ravo::view
