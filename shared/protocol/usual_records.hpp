#pragma once

// The records sent most, in the layout every sender of this codebase gives
// them, in one pass: entity records (EntityEnter, EntityUpdate) with their
// spatial, tag player, player tag and jump extensions, and ClientState with
// its spatial and jump extensions. Only record.cpp includes this.
//
// The bodies are read and written through their one description
// (body_fields.hpp), which inlines here to fixed-offset loads and stores.
//
// Each function either does the whole job, with every check of the general
// codec, or returns false; the general codec then takes the record or
// message over, and raises what it must with its own messages. A decoder
// that returns false has written at most the body's fields, which the
// general decoder writes again from the same bytes; an encoder that returns
// false has written nothing. So a record or message outside the usual layout (another order,
// a duplicate, an unknown or vehicle extension, any value the general codec
// refuses) ends up with the same result, the same bytes or the same error as
// without these paths.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shared/protocol/body_fields.hpp"
#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/wire/body_streams.hpp"
#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/extensions/extension_fields.hpp"
#include "shared/protocol/extensions/extension_rules.hpp"
#include "shared/protocol/extensions/extensions.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo::usual_records {

using namespace extension_rules;

// The type byte and the fixed body.
template <MessageType Type>
inline constexpr std::size_t record_fixed = 1 + fixed_body_size_of<Type>;

inline constexpr std::size_t spatial_extension = header_size + spatial_size;
inline constexpr std::size_t u64_extension = header_size + u64_size;
// The tag player and the jump are both one u64 (take_u64 reads either).
static_assert(value_size_of<ExtensionTag::Jump, MessageType::EntityUpdate> == u64_size);
static_assert(value_size_of<ExtensionTag::Spatial, MessageType::ClientState> == spatial_size);

inline std::uint64_t u64_at(const char* p) noexcept { return load_little_endian<std::uint64_t>(p); }
inline std::uint16_t u16_at(const char* p) noexcept { return load_little_endian<std::uint16_t>(p); }


// The three header bytes of an extension as one number: tag, then length.
constexpr std::uint32_t header(ExtensionTag tag, std::size_t size) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(tag)) |
           static_cast<std::uint32_t>(size) << 8;
}
inline std::uint32_t header_at(const char* p) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(u16_at(p + 1)) << 8;
}
inline void put_header(char* p, std::uint32_t value) noexcept {
    p[0] = static_cast<char>(value & 0xFF);
    store_little_endian(p + 1, static_cast<std::uint16_t>(value >> 8));
}

// ---- Decoding. `m` holds the defaults and m.type is set. ----

// The values of the spatial extension of a ClientState or an entity record,
// under the names of the message's fields.
struct Spatial {
    struct Elevation {
        float z = 0.0f;
    };
    std::uint64_t world_frame = 0;
    std::uint64_t frame_epoch = 0;
    Elevation pose, input;
};

// Takes the spatial extension of a record of type `Type` standing at `p`,
// if one does, and moves `p` past it; false for one the general decoder
// refuses.
template <MessageType Type>
[[gnu::always_inline]] inline bool take_spatial(const char*& p, const char* end, Spatial& spatial) {
    if (end - p < static_cast<std::ptrdiff_t>(spatial_extension) ||
        header_at(p) != header(ExtensionTag::Spatial, spatial_size)) {
        return true;
    }
    RecordReader reader(std::string_view(p + header_size, spatial_size));
    ExtensionDecoder decoder(reader, spatial_size);
    extension_fields<ExtensionTag::Spatial>(decoder, spatial, message_type_id(Type));
    p += spatial_extension;
    const float z = Type == MessageType::ClientState ? spatial.input.z : spatial.pose.z;
    return spatial.world_frame != 0 && spatial.frame_epoch != 0 && std::isfinite(z);
}

// Takes the u64 extension `tag` standing at `p`, if one does, into `value`
// and moves `p` past it; true when it did.
[[gnu::always_inline]] inline bool take_u64(const char*& p, const char* end, ExtensionTag tag,
                                            std::uint64_t& value) {
    if (end - p < static_cast<std::ptrdiff_t>(u64_extension) || header_at(p) != header(tag, u64_size)) {
        return false;
    }
    value = u64_at(p + 3);
    p += u64_extension;
    return true;
}

// An entity record: the body, then in this order and each at most once a
// spatial extension, a tag player, a player tag and (EntityUpdate) a jump.
template <MessageType Type>
inline bool decode_entity(std::string_view record, Message& m) {
    constexpr std::size_t fixed = record_fixed<Type>;
    if (record.size() < fixed) return false;
    RecordReader reader(record, 1);
    BodyDecoder body(reader);
    body_fields<Type>(body, m);
    if (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) || !std::isfinite(m.pose.heading)) return false;
    const char* p = record.data() + fixed;
    const char* const end = record.data() + record.size();

    Spatial spatial;
    if (!take_spatial<Type>(p, end, spatial)) return false;
    std::uint64_t player = 0;
    if (take_u64(p, end, ExtensionTag::TagPlayer, player) && player == 0) return false;
    std::string_view tag;
    if (end - p >= static_cast<std::ptrdiff_t>(header_size) &&
        static_cast<unsigned char>(p[0]) == static_cast<std::uint8_t>(ExtensionTag::PlayerTag)) {
        const std::size_t size = u16_at(p + 1);
        if (size > static_cast<std::size_t>(end - p) - header_size) return false;
        tag = std::string_view(p + header_size, size);
        if (!player_tag_valid(tag)) return false;
        p += header_size + size;
    }
    std::uint64_t jump = 0;
    if (Type == MessageType::EntityUpdate && take_u64(p, end, ExtensionTag::Jump, jump) &&
        (jump == 0 || jump > m.tick)) {
        return false;
    }
    if (p != end) return false;

    m.pose.z = spatial.pose.z;
    m.world_frame = spatial.world_frame;
    m.frame_epoch = spatial.frame_epoch;
    m.player = player;
    m.jump = jump;
    if (!tag.empty()) m.player_tag.append(tag.data(), tag.size());
    return true;
}

// A ClientState: the body, then in this order and each at most once a
// spatial extension and a jump.
[[gnu::always_inline]] inline bool decode_client_state(std::string_view record, Message& m) {
    constexpr std::size_t fixed = record_fixed<MessageType::ClientState>;
    if (record.size() < fixed) return false;
    const char* p = record.data() + fixed;
    const char* const end = record.data() + record.size();

    Spatial spatial;
    if (!take_spatial<MessageType::ClientState>(p, end, spatial)) return false;
    std::uint64_t jump = 0;
    if (take_u64(p, end, ExtensionTag::Jump, jump) && jump != 1) return false;
    if (p != end) return false;

    RecordReader reader(record, 1);
    BodyDecoder body(reader);
    body_fields<MessageType::ClientState>(body, m);
    m.input.z = spatial.input.z;
    m.world_frame = spatial.world_frame;
    m.frame_epoch = spatial.frame_epoch;
    m.jump = jump;
    return true;
}

// ---- Encoding: appends to `out`, or returns false having written nothing. ----

// Writes the fixed-size extension `Tag` of a record of type `Type` at `p`
// and returns the end of it.
template <ExtensionTag Tag, MessageType Type>
[[gnu::always_inline]] inline char* put_extension(char* p, const Message& m) noexcept {
    constexpr std::size_t size = value_size_of<Tag, Type>;
    put_header(p, header(Tag, size));
    RecordWriter writer(p + header_size);
    ExtensionEncoder encoder(writer);
    extension_fields<Tag>(encoder, m, message_type_id(Type));
    return p + header_size + size;
}

// Makes `out` longer by `size` bytes and returns where they start, for a
// record written there directly: through a buffer on the stack, the copy
// would read wide words back from the narrow stores just made, which the
// processor cannot forward and waits for (unless, as for an entity record,
// checks come between). The size is hidden from the
// optimizer: knowing its few possible values, it would zero the new bytes
// with a string instruction, slow to start, instead of calling memset.
inline char* grow(std::string& out, std::size_t size) {
    const std::size_t start = out.size();
#if defined(__GNUC__)
    __asm__("" : "+r"(size));
#endif
    out.resize(start + size);
    return out.data() + start;
}

// Copies 1 to 32 bytes as two fixed-size copies that may overlap (a call
// to memcpy costs more than the copy of a player tag).
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t size) noexcept {
    const auto copy_two = [&](auto word) noexcept {
        constexpr std::size_t width = sizeof word;
        std::memcpy(&word, from, width);
        decltype(word) last;
        std::memcpy(&last, from + size - width, width);
        std::memcpy(to, &word, width);
        std::memcpy(to + size - width, &last, width);
    };
    struct Half {
        std::uint64_t a, b;
    };
    if (size >= 16) {
        copy_two(Half{});
    } else if (size >= 8) {
        copy_two(std::uint64_t{});
    } else if (size >= 4) {
        copy_two(std::uint32_t{});
    } else {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// True when one of three floats is infinite or not a number (its exponent
// all ones): as !std::isfinite of each, but tested in one branch.
inline bool any_not_finite(float a, float b, float c) noexcept {
    constexpr std::uint32_t exponent = 0x7F800000;
    const std::uint32_t ea = std::bit_cast<std::uint32_t>(a) & exponent;
    const std::uint32_t eb = std::bit_cast<std::uint32_t>(b) & exponent;
    const std::uint32_t ec = std::bit_cast<std::uint32_t>(c) & exponent;
    return (ea == exponent) | (eb == exponent) | (ec == exponent);
}

// The largest entity record of the usual layout.
inline constexpr std::size_t entity_most =
    record_fixed<MessageType::EntityUpdate> + spatial_extension + u64_extension + header_size + max_player_tag_size + u64_extension;

// An entity record without vehicle or compatibility fields (the general
// encoder refuses or writes those); a player tag that the receiver would
// accept; a jump only on an EntityUpdate, not after its tick.
template <MessageType Type>
inline bool encode_entity(const Message& m, std::string& out) {
    // The record is written into a buffer first, and checked while those
    // stores reach the cache: the copy into `out` then reads them back
    // without waiting (and needs no zeroing of its room).
    const std::size_t tag_size = m.player_tag.size();
    if (tag_size > max_player_tag_size) return false;
    char record[entity_most];
    RecordWriter writer(record);
    writer.put_u8(message_type_id(Type));
    BodyEncoder body(writer);
    body_fields<Type>(body, m);
    char* p = record + record_fixed<Type>;
    if (m.world_frame != 0) p = put_extension<ExtensionTag::Spatial, Type>(p, m);
    if (m.player != 0) p = put_extension<ExtensionTag::TagPlayer, Type>(p, m);
    if (tag_size != 0) {
        put_header(p, header(ExtensionTag::PlayerTag, tag_size));
        copy_short(p + header_size, m.player_tag.data(), tag_size);
        p += header_size + tag_size;
    }
    if (m.jump != 0) p = put_extension<ExtensionTag::Jump, Type>(p, m);
    // The checks in one branch (but the player tag's, which has to look at
    // its bytes).
    const bool elsewhere = (m.compatibility.size() | m.vehicle_model_key | m.vehicle_spawn_generation |
                            m.vehicle_control | static_cast<std::uint64_t>(m.has_vehicle_transform)) != 0;
    const bool bad_jump = (m.jump != 0) & (Type != MessageType::EntityUpdate || m.jump > m.tick);
    const bool bad_pose = any_not_finite(m.pose.x, m.pose.y, m.pose.heading);
    if (elsewhere | bad_jump | bad_pose) return false;
    if (tag_size != 0 && !player_tag_valid(m.player_tag)) return false;
    out.append(record, static_cast<std::size_t>(p - record));
    return true;
}

// A ClientState without vehicle, relocation, compatibility or player tag
// fields; a jump reported as 1. (A player ID is not written: the record
// cannot carry a tag player.)
inline bool encode_client_state(const Message& m, std::string& out) {
    if ((m.compatibility.size() | m.player_tag.size() | m.vehicle_model_key | m.vehicle_spawn_generation |
         m.vehicle_control | m.relocated | static_cast<std::uint64_t>(m.has_vehicle_transform) |
         (m.jump & ~std::uint64_t{1})) != 0) {
        return false;
    }
    constexpr std::size_t fixed = record_fixed<MessageType::ClientState>;
    const std::size_t size =
        fixed + (m.world_frame != 0 ? spatial_extension : 0) + (m.jump != 0 ? u64_extension : 0);
    char* p = grow(out, size);
    RecordWriter writer(p);
    writer.put_u8(message_type_id(MessageType::ClientState));
    BodyEncoder body(writer);
    body_fields<MessageType::ClientState>(body, m);
    p += fixed;
    if (m.world_frame != 0) p = put_extension<ExtensionTag::Spatial, MessageType::ClientState>(p, m);
    if (m.jump != 0) put_extension<ExtensionTag::Jump, MessageType::ClientState>(p, m);
    return true;
}

} // namespace ravo::usual_records
