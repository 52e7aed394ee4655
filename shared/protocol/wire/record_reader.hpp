#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo {

// A cursor over one received record. The reader does not own the bytes;
// they must outlive it. Every read checks the bytes it needs and advances.
class RecordReader {
public:
    explicit RecordReader(std::string_view record, std::size_t position = 0) noexcept
        : begin_(record.data()),
          position_(record.data() + (position <= record.size() ? position : record.size())),
          end_(record.data() + record.size()) {}

    std::size_t position() const noexcept { return static_cast<std::size_t>(position_ - begin_); }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - position_); }
    bool at_end() const noexcept { return position_ == end_; }

    std::uint8_t read_u8() {
        need(1);
        return static_cast<unsigned char>(*position_++);
    }
    std::uint16_t read_u16() { return read<std::uint16_t>(); }
    std::uint32_t read_u32() { return read<std::uint32_t>(); }
    std::uint64_t read_u64() { return read<std::uint64_t>(); }
    float read_f32() { return std::bit_cast<float>(read_u32()); }

    // A fixed-width value whose bytes the caller has checked are there.
    template <typename Unsigned>
    Unsigned read_unchecked() noexcept {
        const Unsigned value = load_little_endian<Unsigned>(position_);
        position_ += sizeof(Unsigned);
        return value;
    }

    // Takes `count` raw bytes; the caller has checked that they remain (a
    // larger count takes what is left).
    std::string_view take(std::size_t count) noexcept {
        if (count > remaining()) count = remaining();
        const std::string_view bytes(position_, count);
        position_ += count;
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
    template <typename Unsigned>
    Unsigned read() {
        need(sizeof(Unsigned));
        return read_unchecked<Unsigned>();
    }

    // Pointers rather than a view and an index: stores into a message's
    // integer fields cannot alias them, so the position stays in a register.
    const char* begin_;
    const char* position_;
    const char* end_;
};

} // namespace ravo
