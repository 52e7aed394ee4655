#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shared/protocol/wire/byte_order.hpp"

namespace ravo {

// A cursor that writes primitives in their wire encoding into bytes that the
// caller has already sized for them: the encoder measures a record exactly
// first, so the writer does no bounds checks and never fails.
class RecordWriter {
public:
    explicit RecordWriter(char* position) noexcept : position_(position) {}

    char* position() const noexcept { return position_; }

    void put_u8(std::uint8_t value) noexcept { *position_++ = static_cast<char>(value); }
    void put_u16(std::uint16_t value) noexcept { put(value); }
    void put_u32(std::uint32_t value) noexcept { put(value); }
    void put_u64(std::uint64_t value) noexcept { put(value); }
    void put_f32(float value) noexcept { put(std::bit_cast<std::uint32_t>(value)); }

    void put_bytes(std::string_view bytes) noexcept {
        if (!bytes.empty()) std::memcpy(position_, bytes.data(), bytes.size());
        position_ += bytes.size();
    }

    // A u16 length and the bytes; the caller has checked the length.
    void put_text(std::string_view text) noexcept {
        put_u16(static_cast<std::uint16_t>(text.size()));
        put_bytes(text);
    }

private:
    template <typename Unsigned>
    void put(Unsigned value) noexcept {
        store_little_endian(position_, value);
        position_ += sizeof value;
    }

    char* position_;
};

} // namespace ravo
