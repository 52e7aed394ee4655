#pragma once

// The extension rules that decoding and encoding share: value sizes, the
// types allowed to carry an extension and the value checks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "shared/protocol/extensions/extensions.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/message_kind.hpp"

namespace ravo::extension_rules {

inline constexpr std::size_t header_size = 3; // tag u8, length u16
inline constexpr std::size_t spatial_size_welcome = 16;
inline constexpr std::size_t spatial_size = 20;
inline constexpr std::size_t u64_size = 8;
inline constexpr std::size_t vehicle_size_client_state = 40;
inline constexpr std::size_t vehicle_size_entity = 24;
inline constexpr std::size_t vehicle_identity_size = 16;

// A set of message types: bit N stands for type id N.
using MessageTypes = std::uint32_t;

constexpr MessageTypes message_types(std::initializer_list<MessageType> types) noexcept {
    MessageTypes set = 0;
    for (const MessageType type : types) set |= MessageTypes{1} << message_type_id(type);
    return set;
}

inline constexpr std::size_t extension_tag_count = 10; // tags 1 to 9

// The message types that may carry each extension, indexed by tag. The tags
// of entity records that the body already holds (vehicle relocation) and
// unknown tags are skipped by a receiver, not refused.
inline constexpr std::array<MessageTypes, extension_tag_count> extension_carriers = [] {
    using enum MessageType;
    std::array<MessageTypes, extension_tag_count> carriers{};
    const auto set = [&](ExtensionTag tag, std::initializer_list<MessageType> types) {
        carriers[static_cast<std::uint8_t>(tag)] = message_types(types);
    };
    set(ExtensionTag::Spatial, {Welcome, ClientState, EntityEnter, EntityUpdate});
    set(ExtensionTag::PlayerTag, {EntityEnter, EntityUpdate});
    set(ExtensionTag::TagPlayer, {EntityEnter, EntityUpdate});
    set(ExtensionTag::Jump, {ClientState, EntityUpdate});
    set(ExtensionTag::VehicleTransform, {ClientState, EntityEnter, EntityUpdate});
    set(ExtensionTag::VehicleIdentity, {EntityEnter});
    set(ExtensionTag::VehicleControl, {EntityEnter, EntityUpdate});
    set(ExtensionTag::Compatibility, {Hello, Reject});
    set(ExtensionTag::VehicleRelocation, {ClientState});
    return carriers;
}();

// True when the message's type may carry the extension.
inline bool may_carry(const Message& m, ExtensionTag tag) noexcept {
    return m.type < 32 &&
           (extension_carriers[static_cast<std::uint8_t>(tag)] >> m.type & 1u) != 0;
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

// A ClientState reports a jump as 1, an entity update by its tick.
inline bool jump_valid(const Message& m) noexcept {
    if (m.jump == 0 || !may_carry(m, ExtensionTag::Jump)) return false;
    return is_type(m, MessageType::ClientState) ? m.jump == 1 : m.jump <= m.tick;
}

} // namespace ravo::extension_rules
