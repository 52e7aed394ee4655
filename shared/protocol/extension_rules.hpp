#pragma once

// The extension rules that decoding and encoding share: value sizes, the
// types allowed to carry an extension and the value checks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shared/protocol/limits.hpp"
#include "shared/protocol/message.hpp"

namespace ravo::extension_rules {

inline constexpr std::size_t header_size = 3; // tag u8, length u16
inline constexpr std::size_t spatial_size_welcome = 16;
inline constexpr std::size_t spatial_size = 20;
inline constexpr std::size_t u64_size = 8;
inline constexpr std::size_t vehicle_size_client_state = 40;
inline constexpr std::size_t vehicle_size_entity = 24;
inline constexpr std::size_t vehicle_identity_size = 16;

inline bool is_type(const Message& m, MessageType type) noexcept {
    return m.type == message_type_id(type);
}

inline bool is_entity_record(const Message& m) noexcept {
    return is_type(m, MessageType::EntityEnter) || is_type(m, MessageType::EntityUpdate);
}

// The top bit of each byte of `word` is set where that byte is not
// printable: where its own top bit is set, where b + 0x60 does not carry into
// the top bit (b < 0x20) or where b + 0x01 does (b > 0x7E). With the top bits
// masked off first, no sum carries into the next byte.
inline std::uint64_t unprintable_bytes(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t top_bits = 0x80 * ones;
    const std::uint64_t low = word & ~top_bits;
    return (word | ~(low + 0x60 * ones) | (low + 0x01 * ones)) & top_bits;
}

// Tests eight bytes at a time; the last word may overlap the one before.
inline bool all_printable(std::string_view text) noexcept {
    constexpr std::size_t word_size = sizeof(std::uint64_t);
    const auto word_at = [&](std::size_t i) noexcept {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, word_size);
        return word;
    };
    if (text.size() < word_size) {
        for (const char c : text) {
            if (!is_printable_byte(c)) return false;
        }
        return true;
    }
    std::uint64_t unprintable = unprintable_bytes(word_at(text.size() - word_size));
    for (std::size_t i = 0; i + word_size <= text.size(); i += word_size) {
        unprintable |= unprintable_bytes(word_at(i));
    }
    return unprintable == 0;
}

inline bool player_tag_valid(std::string_view tag) noexcept {
    if (tag.empty() || tag.size() > max_player_tag_size) return false;
    if (tag.front() == ' ' || tag.back() == ' ') return false;
    return all_printable(tag);
}

inline bool jump_valid(const Message& m) noexcept {
    if (m.jump == 0) return false;
    if (is_type(m, MessageType::ClientState)) return m.jump == 1;
    if (is_type(m, MessageType::EntityUpdate)) return m.jump <= m.tick;
    return false;
}

} // namespace ravo::extension_rules
