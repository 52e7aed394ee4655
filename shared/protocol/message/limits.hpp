#pragma once

#include <cstddef>
#include <cstdint>

namespace ravo {

// Size limits of the record format.
inline constexpr std::size_t max_record_size = 65536;
inline constexpr std::size_t max_text_size = 4096;
inline constexpr std::size_t max_blob_size = 60000;
inline constexpr std::size_t max_voice_frames = 3;
inline constexpr std::size_t max_voice_frame_size = 400;
inline constexpr std::size_t max_player_tag_size = 32;
inline constexpr std::size_t max_compatibility_size = 256;
inline constexpr std::size_t content_hash_size = 64;

// Limits of a session that both ends keep: the tick rates a Welcome may
// announce, and the entity records of a baseline.
inline constexpr std::uint32_t min_tick_rate = 10;
inline constexpr std::uint32_t max_tick_rate = 120;
inline constexpr std::size_t max_baseline_entities = 32;

// Bit 0 of `voice_flags`: the record may carry no voice frame.
inline constexpr std::uint8_t voice_flag_may_be_empty = 0x01;

// A printable byte is 0x20 (space) to 0x7E.
inline constexpr bool is_printable_byte(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

} // namespace ravo
