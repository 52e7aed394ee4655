#pragma once

#include <string_view>

namespace ravo {

// True for exactly 64 characters, each "0"-"9" or "a"-"f".
bool is_content_hash(std::string_view text) noexcept;

} // namespace ravo
