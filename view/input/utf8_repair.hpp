#pragma once

#include <string>
#include <string_view>

#include "shared/text/utf8.hpp"

namespace ravo::view {

// `text` with every byte that does not belong to a UTF-8 sequence replaced
// by '?'. The client passes player names and texts through byte for byte,
// so a line may hold such bytes; JSON readers and XML refuse them.
inline void repair_utf8(std::string_view text, std::string& out) {
    out.clear();
    append_valid_utf8(out, text, "?");
}

} // namespace ravo::view
