#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/protocol_error.hpp"

namespace ravo {

// A cursor over one received record. The reader does not own the bytes;
// they must outlive it. Every read checks the bytes it needs and advances.
class RecordReader {
public:
    explicit RecordReader(std::string_view record, std::size_t position = 0) noexcept
        : record_(record), position_(position <= record.size() ? position : record.size()) {}

    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return record_.size() - position_; }
    bool at_end() const noexcept { return position_ == record_.size(); }

    std::uint8_t read_u8() {
        need(1);
        return byte(position_++);
    }

    std::uint16_t read_u16() {
        need(2);
        const std::uint16_t value =
            static_cast<std::uint16_t>(byte(position_) | (byte(position_ + 1) << 8));
        position_ += 2;
        return value;
    }

    std::uint32_t read_u32() {
        need(4);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(byte(position_ + i)) << (8 * i);
        }
        position_ += 4;
        return value;
    }

    std::uint64_t read_u64() {
        need(8);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= static_cast<std::uint64_t>(byte(position_ + i)) << (8 * i);
        }
        position_ += 8;
        return value;
    }

    float read_f32() { return std::bit_cast<float>(read_u32()); }

    // Takes `count` raw bytes; the caller has checked that they remain.
    std::string_view take(std::size_t count) noexcept {
        const std::string_view bytes = record_.substr(position_, count);
        position_ += bytes.size();
        return bytes;
    }

    // A u16 length (0 to 4096) and that many bytes.
    std::string_view read_text();

    // The content data of a content chunk: a u32 length and the bytes, which
    // must lie inside `content_size` from `content_offset`.
    std::string_view read_content_data(std::uint32_t content_size, std::uint32_t content_offset);

    // A text that must be 64 lower-case hexadecimal characters.
    std::string_view read_content_hash();

    // A u8 count and the frames (u16 length 1 to 400, bytes). A count of 0 is
    // allowed only when bit 0 of `voice_flags` is set. Replaces `frames`.
    void read_voice_frames(std::uint8_t voice_flags, std::vector<std::string>& frames);

private:
    void need(std::size_t count) const {
        if (remaining() < count) raise_protocol_error("truncated record");
    }
    std::uint32_t byte(std::size_t index) const noexcept {
        return static_cast<unsigned char>(record_[index]);
    }

    std::string_view record_;
    std::size_t position_;
};

} // namespace ravo
