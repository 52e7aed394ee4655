#pragma once

// The streams that body_fields drives: one reads a body, one writes it, one
// checks and measures it, one counts its fixed part.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/protocol/message/content_hash.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/wire/record_reader.hpp"
#include "shared/protocol/wire/record_writer.hpp"

namespace ravo {

// Reads a body whose fixed part the caller has checked is there: the
// fixed-width fields without a check each, the variable part with its own.
class BodyDecoder {
public:
    explicit BodyDecoder(RecordReader& reader) noexcept : reader_(reader) {}

    template <typename Field> void u8(Field& f) noexcept { f = reader_.read_unchecked<std::uint8_t>(); }
    template <typename Field> void u16(Field& f) noexcept { f = reader_.read_unchecked<std::uint16_t>(); }
    template <typename Field> void u32(Field& f) noexcept { f = reader_.read_unchecked<std::uint32_t>(); }
    template <typename Field> void u64(Field& f) noexcept { f = reader_.read_unchecked<std::uint64_t>(); }
    void f32(float& f) noexcept { f = std::bit_cast<float>(reader_.read_unchecked<std::uint32_t>()); }

    void text(std::string& f) { f = reader_.read_text(); }
    void content_hash(std::string& f) { f = reader_.read_content_hash(); }
    void voice_frames(std::uint8_t flags, std::vector<std::string>& frames) {
        reader_.read_voice_frames(flags, frames);
    }
    void content_data(std::uint32_t size, std::uint32_t offset, std::string& data) {
        data = reader_.read_content_data(size, offset);
    }

private:
    RecordReader& reader_;
};

// Writes a body into bytes already sized for it (see BodyMeasurer).
class BodyEncoder {
public:
    explicit BodyEncoder(RecordWriter& writer) noexcept : writer_(writer) {}

    void u8(std::uint8_t f) noexcept { writer_.put_u8(f); }
    void u16(std::uint16_t f) noexcept { writer_.put_u16(f); }
    template <typename Field> void u32(Field f) noexcept { writer_.put_u32(static_cast<std::uint32_t>(f)); }
    void u64(std::uint64_t f) noexcept { writer_.put_u64(f); }
    void f32(float f) noexcept { writer_.put_f32(f); }

    void text(const std::string& f) noexcept { writer_.put_text(f); }
    void content_hash(const std::string& f) noexcept { writer_.put_text(f); }
    void voice_frames(std::uint8_t, const std::vector<std::string>& frames) noexcept {
        writer_.put_u8(static_cast<std::uint8_t>(frames.size()));
        for (const std::string& frame : frames) writer_.put_text(frame);
    }
    void content_data(std::uint32_t, std::uint32_t, const std::string& data) noexcept {
        writer_.put_u32(static_cast<std::uint32_t>(data.size()));
        writer_.put_bytes(data);
    }

private:
    RecordWriter& writer_;
};

// Counts the fixed part of a body: every fixed-width field and the length
// or count in front of the variable part, not the bytes it counts.
struct BodyFixedSize {
    std::size_t size = 0;

    template <typename Field> constexpr void u8(const Field&) noexcept { size += 1; }
    template <typename Field> constexpr void u16(const Field&) noexcept { size += 2; }
    template <typename Field> constexpr void u32(const Field&) noexcept { size += 4; }
    template <typename Field> constexpr void u64(const Field&) noexcept { size += 8; }
    constexpr void f32(const float&) noexcept { size += 4; }

    constexpr void text(const auto&) noexcept { size += 2; }
    constexpr void content_hash(const auto&) noexcept { size += 2; }
    constexpr void voice_frames(std::uint8_t, const auto&) noexcept { size += 1; }
    constexpr void content_data(std::uint32_t, std::uint32_t, const auto&) noexcept { size += 4; }
};

// Checks what the receiver of a body would refuse in its variable part and
// counts the bytes after the fixed part.
struct BodyVariableSize {
    std::size_t size = 0;

    template <typename Field> constexpr void u8(const Field&) noexcept {}
    template <typename Field> constexpr void u16(const Field&) noexcept {}
    template <typename Field> constexpr void u32(const Field&) noexcept {}
    template <typename Field> constexpr void u64(const Field&) noexcept {}
    constexpr void f32(const float&) noexcept {}

    void text(const std::string& f) {
        if (f.size() > max_text_size) raise_protocol_error("text too long");
        size += f.size();
    }
    void content_hash(const std::string& f) {
        text(f);
        if (!is_content_hash(f)) raise_protocol_error("invalid content hash");
    }
    void voice_frames(std::uint8_t flags, const std::vector<std::string>& frames) {
        if (frames.size() > max_voice_frames || (frames.empty() && (flags & voice_flag_may_be_empty) == 0)) {
            raise_protocol_error("invalid voice frame count");
        }
        for (const std::string& frame : frames) {
            if (frame.empty() || frame.size() > max_voice_frame_size) {
                raise_protocol_error("invalid voice frame size");
            }
            size += 2 + frame.size();
        }
    }
    void content_data(std::uint32_t content_size, std::uint32_t content_offset, const std::string& data) {
        if (data.size() > max_blob_size || content_size < content_offset ||
            content_size - content_offset < data.size()) {
            raise_protocol_error("invalid blob size");
        }
        size += data.size();
    }
};

} // namespace ravo
