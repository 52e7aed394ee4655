#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/protocol/wire/byte_order.hpp"

namespace ravo {

// Appending writers: each appends one primitive to `out` in its wire encoding
// (little-endian integers, floats as their IEEE-754 binary32 bit pattern).
// The record encoder itself measures first and writes through a
// RecordWriter; these serve code that builds bytes piece by piece.

inline void append_u8(std::string& out, std::uint8_t value) {
    out.push_back(static_cast<char>(value));
}

inline void append_u16(std::string& out, std::uint16_t value) {
    char bytes[sizeof value];
    store_little_endian(bytes, value);
    out.append(bytes, sizeof bytes);
}

inline void append_u32(std::string& out, std::uint32_t value) {
    char bytes[sizeof value];
    store_little_endian(bytes, value);
    out.append(bytes, sizeof bytes);
}

inline void append_u64(std::string& out, std::uint64_t value) {
    char bytes[sizeof value];
    store_little_endian(bytes, value);
    out.append(bytes, sizeof bytes);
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
