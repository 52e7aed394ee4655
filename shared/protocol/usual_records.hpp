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
// false leaves `out` as it was. So a record or message outside the usual
// layout (another order, a duplicate, an unknown or vehicle extension, any
// value the general codec refuses) ends up with the same result, the same
// bytes or the same error as without these paths.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "shared/protocol/body_fields.hpp"
#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/entity_record.hpp"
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
// Same, as one four-byte store whose last byte the value written next
// overwrites: for an extension with a value, into a buffer with room.
inline void put_header_before_value(char* p, std::uint32_t value) noexcept { store_little_endian(p, value); }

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
// `M` is Message (holding the defaults) or EntityRecord (the player tag
// then a view into the record, and every field written).
template <MessageType Type, typename M>
inline bool decode_entity(std::string_view record, M& m) {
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
    if constexpr (std::is_same_v<M, EntityRecord>) {
        m.player_tag = tag;
    } else if (!tag.empty()) {
        m.player_tag.append(tag.data(), tag.size());
    }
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

// ---- Encoding: appends to `out`, or returns false leaving it as it was. ----

// Writes the fixed-size extension `Tag` of a record of type `Type` at `p`
// and returns the end of it.
template <ExtensionTag Tag, MessageType Type>
[[gnu::always_inline]] inline char* put_extension(char* p, const Message& m) noexcept {
    constexpr std::size_t size = value_size_of<Tag, Type>;
    static_assert(size != 0);
    put_header_before_value(p, header(Tag, size));
    RecordWriter writer(p + header_size);
    ExtensionEncoder encoder(writer);
    extension_fields<Tag>(encoder, m, message_type_id(Type));
    return p + header_size + size;
}

// Out of line, so that the path with room keeps to few registers.
[[gnu::noinline]] inline void append_exactly(std::string& out, const char* record, std::size_t size) {
    out.append(record, size);
}

// Appends a record of `size` bytes from a buffer of at least `Most`: with
// room in `out` for `Most` bytes, as a copy of that fixed size, which
// compiles to a few wide moves instead of a call, and the length then cut
// back (the room test is the one append makes, so that it is made once; the
// buffer's bytes past the record are copied unread and cut off again);
// without, as its own bytes, so that `out` grows as an append makes it grow.
template <std::size_t Most>
[[gnu::always_inline]] inline void append_record(std::string& out, const char* record, std::size_t size) {
    const std::size_t start = out.size();
    if (start + Most > out.capacity()) [[unlikely]] {
        append_exactly(out, record, size);
        return;
    }
    out.append(record, Most);
    out.erase(start + size);
}

// The top bit of each byte of `word` is set where that byte is not
// printable (see unprintable_bytes); with `first` or `last`, also where the first
// (lowest) or last (highest) byte is a space: those bytes are tested against
// 0x21, not 0x20, with no instruction more.
inline std::uint64_t refused_bytes(std::uint64_t word, bool first, bool last) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t top_bits = 0x80 * ones;
    const std::uint64_t at_least = 0x60 * ones - (first ? 1u : 0u) - (last ? std::uint64_t{1} << 56 : 0u);
    const std::uint64_t low = word & ~top_bits;
    return (word | ~(low + at_least) | (low + 0x01 * ones)) & top_bits;
}

// 16 bytes of a player tag as one vector (GCC's vector extensions: SSE2
// on x86-64). A byte is refused when it lies outside 0x20 to 0x7E: b + 0x60
// (wrapping) then lies outside 0x80 to 0xDE, that is above -34 as a signed
// byte. Where the vector's first lane is the tag's first byte or its last
// lane the tag's last byte (`First`, `Last`), that byte must not be a space
// either: it is shifted by one less and tested against -35. Not zero when a
// byte is refused.
using TagBytes = unsigned char __attribute__((vector_size(16)));
using SignedTagBytes = signed char __attribute__((vector_size(16)));

template <bool First, bool Last>
inline std::uint64_t tag_bytes_refused(TagBytes bytes) noexcept {
    constexpr unsigned char first_shift = First ? 0x5F : 0x60, last_shift = Last ? 0x5F : 0x60;
    constexpr signed char first_above = First ? -35 : -34, last_above = Last ? -35 : -34;
    constexpr TagBytes shift = {first_shift, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60,
                                0x60,        0x60, 0x60, 0x60, 0x60, 0x60, 0x60, last_shift};
    constexpr SignedTagBytes above = {first_above, -34, -34, -34, -34, -34, -34, -34,
                                      -34,         -34, -34, -34, -34, -34, -34, last_above};
    const SignedTagBytes refused = reinterpret_cast<const SignedTagBytes&>(bytes += shift) > above;
    std::uint64_t low, high;
    std::memcpy(&low, &refused, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&refused) + sizeof low, sizeof high);
    return low | high;
}

// Copies a player tag of 1 to 32 bytes as two fixed-size copies that may
// overlap (a call to memcpy costs more than the copy), and tests what it
// copies: true when the tag is one the receiver refuses (a byte that is not
// printable, a space first or last). Every byte lies in a part tested.
[[gnu::always_inline]] inline bool copy_tag_refused(char* to, const char* from, std::size_t size) noexcept {
    TagBytes head, tail;
    if (size >= 16) {
        // The first 16 bytes and the last 16.
        std::memcpy(&head, from, 16);
        std::memcpy(&tail, from + size - 16, 16);
        std::memcpy(to, &head, 16);
        std::memcpy(to + size - 16, &tail, 16);
        return (tag_bytes_refused<true, false>(head) | tag_bytes_refused<false, true>(tail)) != 0;
    }
    if (size >= 8) {
        // The first 8 bytes and the last 8, tested as one vector.
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + size - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + size - 8, &b, 8);
        // Built in registers: through memory, the wide load would wait
        // for the two narrow stores.
        using Words = std::uint64_t __attribute__((vector_size(16)));
        const Words words = {a, b};
        return tag_bytes_refused<true, true>(reinterpret_cast<const TagBytes&>(words)) != 0;
    }
    std::uint64_t refused = 0;
    if (size >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + size - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + size - 4, &b, 4);
        refused = refused_bytes(a | std::uint64_t{b} << 32, true, true);
    } else {
        // The first, middle and last bytes (one, two or three of them), as
        // a word of those bytes that starts with the first and ends with the
        // last.
        const std::uint32_t first = static_cast<unsigned char>(from[0]);
        const std::uint32_t middle = static_cast<unsigned char>(from[size / 2]);
        const std::uint32_t last = static_cast<unsigned char>(from[size - 1]);
        to[0] = static_cast<char>(first);
        to[size / 2] = static_cast<char>(middle);
        to[size - 1] = static_cast<char>(last);
        const std::uint32_t word = first | middle << 8 | middle << 16 | last << 24;
        refused = refused_bytes(word | std::uint64_t{word} << 32, true, true);
    }
    return refused != 0;
}

// Not zero when one of a pose's x, y and heading is infinite or not a number
// (its exponent all ones): as !std::isfinite of each, two floats to a
// word. In each 32-bit half the exponent alone, plus its lowest bit, carries
// into the half's top bit only when it is all ones; the sign bit is masked
// off first, so no half carries into the other.
inline std::uint64_t pose_not_finite(const Pose& pose) noexcept {
    constexpr std::uint64_t exponents = 0x7F800000'7F800000ull;
    constexpr std::uint64_t lowest = 0x00800000'00800000ull;
    constexpr std::uint64_t tops = 0x80000000'80000000ull;
    static_assert(offsetof(Pose, y) == offsetof(Pose, x) + sizeof(float));
    std::uint64_t xy;  // x in the low half on a little-endian host; either way both are tested
    std::memcpy(&xy, reinterpret_cast<const char*>(&pose) + offsetof(Pose, x), sizeof xy);
    const std::uint64_t heading = std::bit_cast<std::uint32_t>(pose.heading);
    return (((xy & exponents) + lowest) | ((heading & exponents) + lowest)) & tops;
}

// The largest entity record of the usual layout.
inline constexpr std::size_t entity_most =
    record_fixed<MessageType::EntityUpdate> + spatial_extension + u64_extension + header_size + max_player_tag_size + u64_extension;

// An entity record without vehicle or compatibility fields (the general
// encoder refuses or writes those); a player tag that the receiver would
// accept; a jump only on an EntityUpdate, not after its tick.
template <MessageType Type>
[[gnu::always_inline]] inline bool encode_entity(const Message& m, std::string& out) {
    // What the message alone decides: a tag too long to be one, a jump
    // after the tick (on an EntityEnter, any jump), then in one word a field
    // that goes elsewhere or a pose that is not finite.
    const std::size_t tag_size = m.player_tag.size();
    if (tag_size > max_player_tag_size) return false;
    const std::uint64_t jump = m.jump;
    if (Type == MessageType::EntityUpdate ? jump > m.tick : jump != 0) return false;
    if ((m.compatibility.size() | m.vehicle_model_key | m.vehicle_spawn_generation | m.vehicle_control |
         static_cast<std::uint64_t>(m.has_vehicle_transform) | pose_not_finite(m.pose)) != 0) {
        return false;
    }

    // The record is written into a buffer first, then copied into `out`.
    char record[entity_most];
    RecordWriter writer(record);
    writer.put_u8(message_type_id(Type));
    BodyEncoder body(writer);
    body_fields<Type>(body, m);
    char* p = record + record_fixed<Type>;
    if (m.world_frame != 0) [[likely]] p = put_extension<ExtensionTag::Spatial, Type>(p, m);
    if (m.player != 0) [[likely]] p = put_extension<ExtensionTag::TagPlayer, Type>(p, m);
    if (tag_size != 0) [[likely]] {
        put_header(p, header(ExtensionTag::PlayerTag, tag_size));
        if (copy_tag_refused(p + header_size, m.player_tag.data(), tag_size)) return false;
        p += header_size + tag_size;
    }
    if (jump != 0) p = put_extension<ExtensionTag::Jump, Type>(p, m);
    append_record<entity_most>(out, record, static_cast<std::size_t>(p - record));
    return true;
}

inline constexpr std::size_t client_state_most =
    record_fixed<MessageType::ClientState> + spatial_extension + u64_extension;
inline constexpr std::array<char, client_state_most> blank_record{};

// Writes a ClientState of the usual layout at `record` (room for
// client_state_most bytes) and returns its end. The record's bytes and the
// message do not overlap (`__restrict`): no store makes the compiler read a
// field again.
[[gnu::always_inline]] inline char* write_client_state(char* __restrict record, const Message& m) noexcept {
    RecordWriter writer(record);
    writer.put_u8(message_type_id(MessageType::ClientState));
    BodyEncoder body(writer);
    body_fields<MessageType::ClientState>(body, m);
    char* p = record + record_fixed<MessageType::ClientState>;
    if (m.world_frame != 0) [[likely]] p = put_extension<ExtensionTag::Spatial, MessageType::ClientState>(p, m);
    if (m.jump != 0) p = put_extension<ExtensionTag::Jump, MessageType::ClientState>(p, m);
    return p;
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
    // Straight into `out`, in room made by copying a blank block of the
    // largest size from a constant (a buffer on the stack copied out at once
    // would have its wide loads wait for the narrow stores just made).
    const std::size_t start = out.size();
    if (start + client_state_most > out.capacity()) [[unlikely]] {
        char record[client_state_most];
        out.append(record, static_cast<std::size_t>(write_client_state(record, m) - record));
        return true;
    }
    out.append(blank_record.data(), client_state_most);
    char* const record = out.data() + start;
    out.erase(start + static_cast<std::size_t>(write_client_state(record, m) - record));
    return true;
}

} // namespace ravo::usual_records
