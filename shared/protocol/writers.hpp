#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravo {

// Appending writers: each appends one primitive to `out` in its wire encoding
// (little-endian integers, floats as their IEEE-754 binary32 bit pattern).

inline void append_u8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

inline void append_u16(std::string& out, std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    out.append(bytes, 2);
}

inline void append_u32(std::string& out, std::uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(bytes, 4);
}

inline void append_u64(std::string& out, std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.append(bytes, 8);
}

inline void append_f32(std::string& out, float value) {
    append_u32(out, std::bit_cast<std::uint32_t>(value));
}

// A u16 length and the bytes; raises ProtocolError "text too long" above
// 4096 bytes.
void append_text(std::string& out, std::string_view text);

// A u32 length and the bytes; raises ProtocolError "invalid blob size" above
// 60000 bytes.
void append_blob(std::string& out, std::string_view blob);

} // namespace ravo
