#pragma once

// The extension rules that decoding and encoding share: the types allowed
// to carry an extension, the value checks and, per tag, what a receiver and
// a sender refuse (ExtensionRule). The values' layouts are in
// extension_fields.hpp.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "shared/protocol/extensions/extension_fields.hpp"
#include "shared/protocol/extensions/extensions.hpp"
#include "shared/protocol/extensions/vehicle_transform.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/message_kind.hpp"

namespace ravo::extension_rules {

inline constexpr std::size_t header_size = 3; // tag u8, length u16

// The value size of a fixed-size extension in a record of a type.
template <ExtensionTag Tag, MessageType Type>
inline constexpr std::size_t value_size_of = [] {
    static_assert(extension_value_fixed<Tag>, "an extension with bytes has no size of its own");
    struct Bytes {}; // counted by its place, never read
    return extension_value_size<Tag>(MessageWith<Bytes>{}, message_type_id(Type));
}();

inline constexpr std::size_t spatial_size = value_size_of<ExtensionTag::Spatial, MessageType::EntityUpdate>;
inline constexpr std::size_t u64_size = value_size_of<ExtensionTag::TagPlayer, MessageType::EntityUpdate>;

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

// ---- Per tag: what a receiver and a sender refuse. ----
//
// A rule has:
//   refused          what the receiver says of an extension it cannot take
//                    at all: not carried by the record's type, a wrong
//                    size, a second one;
//   takes(m, size)   true when the receiver takes a value of `size` bytes;
//   skipped(m)       true when the receiver skips it instead (unread);
//   value_fault(m)   once the value is read: what the receiver says of it,
//                    or nullptr;
//   taken(m)         marks the message as carrying it, once read;
//   present(m)       true when the sender writes it;
//   send_fault(m)    what the sender says of one it will not write, or
//                    nullptr.

struct RuleDefaults {
    static bool skipped(const Message&) noexcept { return false; }
    static const char* value_fault(const Message&) noexcept { return nullptr; }
    static void taken(Message&) noexcept {}
    static const char* send_fault(const Message&) noexcept { return nullptr; }
};

// True when `size` is the value size of a fixed-size extension in the message.
template <ExtensionTag Tag>
inline bool fixed_size(const Message& m, std::size_t size) noexcept {
    return size == extension_value_size<Tag>(m, m.type);
}

template <ExtensionTag Tag>
struct ExtensionRule;

template <>
struct ExtensionRule<ExtensionTag::Spatial> : RuleDefaults {
    static constexpr const char* refused = "invalid spatial extension";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return m.world_frame == 0 && may_carry(m, ExtensionTag::Spatial) &&
               fixed_size<ExtensionTag::Spatial>(m, size);
    }
    static const char* value_fault(const Message& m) noexcept {
        if (m.world_frame == 0 || m.frame_epoch == 0) return "invalid world identity";
        if (is_type(m, MessageType::ClientState) ? !std::isfinite(m.input.z)
            : !is_type(m, MessageType::Welcome) && !std::isfinite(m.pose.z)) {
            return "invalid elevation";
        }
        return nullptr;
    }
    static bool present(const Message& m) noexcept { return m.world_frame != 0; }
    static const char* send_fault(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::Spatial) ? nullptr : "unexpected spatial extension";
    }
};

template <>
struct ExtensionRule<ExtensionTag::PlayerTag> : RuleDefaults {
    static constexpr const char* refused = "invalid player tag extension";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return may_carry(m, ExtensionTag::PlayerTag) && m.player_tag.empty() && size <= max_player_tag_size;
    }
    static const char* value_fault(const Message& m) noexcept {
        return player_tag_valid(m.player_tag) ? nullptr : "invalid player tag";
    }
    static bool present(const Message& m) noexcept { return !m.player_tag.empty(); }
    static const char* send_fault(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::PlayerTag) && player_tag_valid(m.player_tag) ? nullptr
                                                                                        : "invalid player tag";
    }
};

template <>
struct ExtensionRule<ExtensionTag::TagPlayer> : RuleDefaults {
    static constexpr const char* refused = "invalid tag player ID";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return may_carry(m, ExtensionTag::TagPlayer) && m.player == 0 &&
               fixed_size<ExtensionTag::TagPlayer>(m, size);
    }
    static const char* value_fault(const Message& m) noexcept {
        return m.player == 0 ? "zero tag player ID" : nullptr;
    }
    // The player ID of other records is a body field.
    static bool present(const Message& m) noexcept {
        return m.player != 0 && may_carry(m, ExtensionTag::TagPlayer);
    }
};

template <>
struct ExtensionRule<ExtensionTag::Jump> : RuleDefaults {
    // The type is checked with the value.
    static constexpr const char* refused = "invalid jump size or duplicate";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return m.jump == 0 && fixed_size<ExtensionTag::Jump>(m, size);
    }
    static const char* value_fault(const Message& m) noexcept {
        return jump_valid(m) ? nullptr : "invalid jump event";
    }
    static bool present(const Message& m) noexcept { return m.jump != 0; }
    static const char* send_fault(const Message& m) noexcept {
        return jump_valid(m) ? nullptr : "invalid jump extension";
    }
};

template <>
struct ExtensionRule<ExtensionTag::VehicleTransform> : RuleDefaults {
    static constexpr const char* refused = "invalid vehicle extension";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return !m.has_vehicle_transform && may_carry(m, ExtensionTag::VehicleTransform) &&
               fixed_size<ExtensionTag::VehicleTransform>(m, size);
    }
    // An entity record carries the motion only.
    static const char* value_fault(const Message& m) noexcept {
        const bool valid = is_type(m, MessageType::ClientState) ? vehicle_transform_valid(m.vehicle_transform)
                                                                : vehicle_motion_valid(m.vehicle_transform);
        return valid ? nullptr : "invalid vehicle transform";
    }
    static void taken(Message& m) noexcept { m.has_vehicle_transform = true; }
    static bool present(const Message& m) noexcept { return m.has_vehicle_transform; }
    static const char* send_fault(const Message& m) noexcept {
        if (!may_carry(m, ExtensionTag::VehicleTransform)) return "unexpected vehicle extension";
        return vehicle_transform_valid(m.vehicle_transform) ? nullptr : "invalid vehicle transform";
    }
};

template <>
struct ExtensionRule<ExtensionTag::VehicleIdentity> : RuleDefaults {
    static constexpr const char* refused = "invalid vehicle identity";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return may_carry(m, ExtensionTag::VehicleIdentity) && m.vehicle_spawn_generation == 0 &&
               fixed_size<ExtensionTag::VehicleIdentity>(m, size);
    }
    static const char* value_fault(const Message& m) noexcept {
        return m.vehicle_spawn_generation == 0 ? "zero vehicle spawn generation" : nullptr;
    }
    static bool present(const Message& m) noexcept {
        return m.vehicle_spawn_generation != 0 || m.vehicle_model_key != 0;
    }
    static const char* send_fault(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::VehicleIdentity) && m.has_vehicle_transform &&
                       m.vehicle_spawn_generation != 0
                   ? nullptr
                   : "invalid vehicle identity";
    }
};

template <>
struct ExtensionRule<ExtensionTag::VehicleControl> : RuleDefaults {
    static constexpr const char* refused = "invalid vehicle control";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return may_carry(m, ExtensionTag::VehicleControl) && m.vehicle_control == 0 &&
               fixed_size<ExtensionTag::VehicleControl>(m, size);
    }
    static const char* value_fault(const Message& m) noexcept {
        return m.vehicle_control == 0 ? "zero vehicle control" : nullptr;
    }
    static bool present(const Message& m) noexcept { return m.vehicle_control != 0; }
    static const char* send_fault(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::VehicleControl) && m.has_vehicle_transform ? nullptr
                                                                                      : "invalid vehicle control";
    }
};

template <>
struct ExtensionRule<ExtensionTag::Compatibility> : RuleDefaults {
    static constexpr const char* refused = "invalid compatibility extension";
    static bool takes(const Message& m, std::size_t size) noexcept {
        return may_carry(m, ExtensionTag::Compatibility) && m.compatibility.empty() && size != 0 &&
               size <= max_compatibility_size;
    }
    static const char* value_fault(const Message& m) noexcept {
        return all_printable(m.compatibility) ? nullptr : "invalid compatibility text";
    }
    static bool present(const Message& m) noexcept { return !m.compatibility.empty(); }
    static const char* send_fault(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::Compatibility) && m.compatibility.size() <= max_compatibility_size &&
                       all_printable(m.compatibility)
                   ? nullptr
                   : "invalid compatibility extension";
    }
};

// Entity records carry `relocated` in their body: a receiver skips the
// extension there, and a sender writes it only where it is the field.
template <>
struct ExtensionRule<ExtensionTag::VehicleRelocation> : RuleDefaults {
    static constexpr const char* refused = "invalid vehicle relocation";
    static bool skipped(const Message& m) noexcept { return !may_carry(m, ExtensionTag::VehicleRelocation); }
    static bool takes(const Message& m, std::size_t size) noexcept {
        return m.relocated == 0 && fixed_size<ExtensionTag::VehicleRelocation>(m, size);
    }
    static void taken(Message& m) noexcept { m.relocated = 1; }
    static bool present(const Message& m) noexcept {
        return may_carry(m, ExtensionTag::VehicleRelocation) && m.relocated != 0;
    }
    static const char* send_fault(const Message& m) noexcept {
        return m.has_vehicle_transform && m.relocated == 1 ? nullptr : "invalid vehicle relocation";
    }
};

// The order a sender writes the extensions in.
inline constexpr std::array<ExtensionTag, extension_tag_count - 1> write_order = {
    ExtensionTag::Spatial,           ExtensionTag::Compatibility,   ExtensionTag::TagPlayer,
    ExtensionTag::PlayerTag,         ExtensionTag::VehicleTransform, ExtensionTag::VehicleIdentity,
    ExtensionTag::VehicleControl,    ExtensionTag::VehicleRelocation, ExtensionTag::Jump,
};

// Calls `visit.template operator()<Tag>()` for every tag, in write order.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_extension(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit.template operator()<write_order[I]>(), ...);
    }(std::make_index_sequence<write_order.size()>{});
}

} // namespace ravo::extension_rules
