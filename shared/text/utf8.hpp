#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravo {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates (U+D800..U+DFFF)
// and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed sequence starting at text[at] (1 to 4), or
// 0 when the bytes there are not one (a stray continuation byte, an overlong,
// surrogate or cut-off sequence, or a lead byte beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Appends `text` to `out`, each ill-formed byte replaced by `replacement`
// (U+FFFD unless another is given).
void append_valid_utf8(std::string& out, std::string_view text,
                       std::string_view replacement = "\xEF\xBF\xBD");

} // namespace ravo
