#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstring>

namespace ravo {

// Little-endian loads and stores of unsigned integers at any address (no
// alignment needed). On a little-endian host each is one plain memory access;
// elsewhere the bytes are assembled one by one.

template <std::unsigned_integral Unsigned>
inline Unsigned load_little_endian(const char* bytes) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        Unsigned value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    } else {
        Unsigned value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) {
            value |= static_cast<Unsigned>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        }
        return value;
    }
}

template <std::unsigned_integral Unsigned>
inline void store_little_endian(char* bytes, Unsigned value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) {
            bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
}

} // namespace ravo
