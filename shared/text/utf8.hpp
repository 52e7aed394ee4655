#pragma once

#include <string>
#include <string_view>

namespace ravo {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates (U+D800..U+DFFF)
// and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends `text` to `out`, each ill-formed byte replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);

} // namespace ravo
