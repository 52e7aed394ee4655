/*
 * Reads and writes the optional extensions of a message, each a tag, a length and a value. On
 * receipt, decode_extension picks a decoder by tag, which checks carrier type, size and duplicates
 * before reading, and check_extension_consistency then tests what depends on several extensions
 * together. On sending, encode_extensions applies matching rules and appends what the message
 * holds. Presence is mostly told by a non-zero or non-empty field, so the message must start out
 * cleared and the body must be decoded before its extensions.
 */
#include "shared/protocol/extensions.hpp"

#include <cmath>

#include "shared/protocol/limits.hpp"
#include "shared/protocol/vehicle_transform.hpp"
#include "shared/protocol/writers.hpp"

namespace ravo {

namespace {

// Two u64 fields, 8 + 8; a Welcome has no elevation.
constexpr std::size_t spatial_size_welcome = 16;
// The same two u64 fields and an f32 elevation, 8 + 8 + 4.
constexpr std::size_t spatial_size = 20;
constexpr std::size_t u64_size = 8;
// Ten f32 fields: position and heading (4), then pitch, roll, velocity and yaw rate (6).
constexpr std::size_t vehicle_size_client_state = 40;
// Only the last six f32 fields, 6 * 4; position and heading are left out for entity records.
constexpr std::size_t vehicle_size_entity = 24;
constexpr std::size_t vehicle_identity_size = 16;

bool is_type(const Message& m, MessageType type) noexcept {
    return m.type == message_type_id(type);
}

bool is_entity_record(const Message& m) noexcept {
    return is_type(m, MessageType::EntityEnter) || is_type(m, MessageType::EntityUpdate);
}

// Spaces are refused at the ends only, so "a b" passes and " ab" does not. The empty test must
// stay first, since front() and back() need at least one character.
bool player_tag_valid(std::string_view tag) noexcept {
    if (tag.empty() || tag.size() > max_player_tag_size) return false;
    if (tag.front() == ' ' || tag.back() == ' ') return false;
    for (const char c : tag) {
        if (!is_printable_byte(c)) return false;
    }
    return true;
}

// An empty text passes, so callers that need content check for that themselves.
bool all_printable(std::string_view text) noexcept {
    for (const char c : text) {
        if (!is_printable_byte(c)) return false;
    }
    return true;
}

// The meaning of the value depends on the type: a ClientState may only send the flag 1, while an
// EntityUpdate sends a tick that cannot lie ahead of its own. With tick 500, a jump of 480 or 500
// is valid and 501 is not.
bool jump_valid(const Message& m) noexcept {
    if (m.jump == 0) return false;
    if (is_type(m, MessageType::ClientState)) return m.jump == 1;
    if (is_type(m, MessageType::EntityUpdate)) return m.jump <= m.tick;
    return false;
}

// A non-zero world_frame marks the extension as already taken. This works because a zero one is
// refused below, so a second copy is always noticed.
void decode_spatial(Message& m, std::size_t size, RecordReader& r) {
    const bool welcome = is_type(m, MessageType::Welcome);
    const bool client_state = is_type(m, MessageType::ClientState);
    if (m.world_frame != 0 || !(welcome || client_state || is_entity_record(m)) ||
        size != (welcome ? spatial_size_welcome : spatial_size)) {
        raise_protocol_error("invalid spatial extension");
    }
    m.world_frame = r.read_u64();
    m.frame_epoch = r.read_u64();
    if (m.world_frame == 0 || m.frame_epoch == 0) raise_protocol_error("invalid world identity");
    if (welcome) return;
    const float elevation = r.read_f32();
    if (!std::isfinite(elevation)) raise_protocol_error("invalid elevation");
    if (client_state) {
        m.input.z = elevation;
    } else {
        m.pose.z = elevation;
    }
}

// The size limit is tested before the bytes are taken; an empty tag gets past this first check but
// fails player_tag_valid, which keeps "empty" free to mean "not yet received".
void decode_player_tag(Message& m, std::size_t size, RecordReader& r) {
    if (!is_entity_record(m) || !m.player_tag.empty() || size > max_player_tag_size) {
        raise_protocol_error("invalid player tag extension");
    }
    const std::string_view tag = r.take(size);
    if (!player_tag_valid(tag)) raise_protocol_error("invalid player tag");
    m.player_tag = tag;
}

void decode_tag_player(Message& m, std::size_t size, RecordReader& r) {
    if (!is_entity_record(m) || m.player != 0 || size != u64_size) {
        raise_protocol_error("invalid tag player ID");
    }
    m.player = r.read_u64();
    if (m.player == 0) raise_protocol_error("zero tag player ID");
}

// The carrier type is not tested up front: jump_valid refuses other types after the read. It
// compares with m.tick, so the body's tick must already be filled in.
void decode_jump(Message& m, std::size_t size, RecordReader& r) {
    if (m.jump != 0 || size != u64_size) raise_protocol_error("invalid jump size or duplicate");
    m.jump = r.read_u64();
    if (!jump_valid(m)) raise_protocol_error("invalid jump event");
}

void decode_vehicle_transform(Message& m, std::size_t size, RecordReader& r) {
    const bool client_state = is_type(m, MessageType::ClientState);
    if (m.has_vehicle_transform || !(client_state || is_entity_record(m)) ||
        size != (client_state ? vehicle_size_client_state : vehicle_size_entity)) {
        raise_protocol_error("invalid vehicle extension");
    }
    // For an entity record x, y, z and heading keep their initial values, as they are not on the
    // wire.
    VehicleState t{};
    if (client_state) {
        t.x = r.read_f32();
        t.y = r.read_f32();
        t.z = r.read_f32();
        t.heading = r.read_f32();
    }
    t.pitch = r.read_f32();
    t.roll = r.read_f32();
    t.vx = r.read_f32();
    t.vy = r.read_f32();
    t.vz = r.read_f32();
    t.yaw_rate = r.read_f32();
    // Only a ClientState has received a full transform to check; an entity record is held to the
    // motion check. The message is changed only after the check has passed.
    const bool valid = client_state ? vehicle_transform_valid(t) : vehicle_motion_valid(t);
    if (!valid) raise_protocol_error("invalid vehicle transform");
    m.vehicle_transform = t;
    m.has_vehicle_transform = true;
}

// Only the spawn generation must be non-zero, as it doubles as the duplicate marker; a model key
// of 0 is accepted.
void decode_vehicle_identity(Message& m, std::size_t size, RecordReader& r) {
    if (!is_type(m, MessageType::EntityEnter) || m.vehicle_spawn_generation != 0 ||
        size != vehicle_identity_size) {
        raise_protocol_error("invalid vehicle identity");
    }
    m.vehicle_model_key = r.read_u64();
    m.vehicle_spawn_generation = r.read_u64();
    if (m.vehicle_spawn_generation == 0) raise_protocol_error("zero vehicle spawn generation");
}

void decode_vehicle_control(Message& m, std::size_t size, RecordReader& r) {
    if (!is_entity_record(m) || m.vehicle_control != 0 || size != u64_size) {
        raise_protocol_error("invalid vehicle control");
    }
    m.vehicle_control = r.read_u64();
    if (m.vehicle_control == 0) raise_protocol_error("zero vehicle control");
}

// A zero size is refused because an empty text would look the same as no extension at all, and a
// duplicate could then go unnoticed.
void decode_compatibility(Message& m, std::size_t size, RecordReader& r) {
    if (!(is_type(m, MessageType::Hello) || is_type(m, MessageType::Reject)) ||
        !m.compatibility.empty() || size == 0 || size > max_compatibility_size) {
        raise_protocol_error("invalid compatibility extension");
    }
    const std::string_view text = r.take(size);
    if (!all_printable(text)) raise_protocol_error("invalid compatibility text");
    m.compatibility = text;
}

} // namespace

void decode_extension(Message& m, std::uint8_t tag, std::size_t size, RecordReader& r) {
    switch (static_cast<ExtensionTag>(tag)) {
    case ExtensionTag::Spatial:
        decode_spatial(m, size, r);
        return;
    case ExtensionTag::PlayerTag:
        decode_player_tag(m, size, r);
        return;
    case ExtensionTag::TagPlayer:
        decode_tag_player(m, size, r);
        return;
    case ExtensionTag::Jump:
        decode_jump(m, size, r);
        return;
    case ExtensionTag::VehicleTransform:
        decode_vehicle_transform(m, size, r);
        return;
    case ExtensionTag::VehicleIdentity:
        decode_vehicle_identity(m, size, r);
        return;
    case ExtensionTag::VehicleControl:
        decode_vehicle_control(m, size, r);
        return;
    case ExtensionTag::Compatibility:
        decode_compatibility(m, size, r);
        return;
    case ExtensionTag::VehicleRelocation:
        // There is no value to read: the extension's presence sets the flag, so any size but 0 is
        // refused.
        if (is_type(m, MessageType::ClientState)) {
            if (m.relocated != 0 || size != 0) raise_protocol_error("invalid vehicle relocation");
            m.relocated = 1;
            return;
        }
        break; // entity records carry `relocated` in their body: skip
    }
    // Reached by unknown tags and by a relocation outside ClientState. Taking the bytes leaves the
    // reader at whatever follows the value.
    r.take(size);
}

// Has to run after the last extension, because the decoders accept any order: an identity may
// arrive before the transform it depends on.
void check_extension_consistency(const Message& m) {
    if ((m.vehicle_spawn_generation != 0 || m.vehicle_control != 0) && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle identity without a vehicle transform");
    }
    if (is_type(m, MessageType::ClientState) && m.relocated != 0 && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle relocation without a vehicle transform");
    }
    // These three come from the body, which is read without a finiteness check here; pose.z is
    // checked by decode_spatial when it arrives.
    if (is_entity_record(m) && (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) ||
                                !std::isfinite(m.pose.heading))) {
        raise_protocol_error("invalid pose");
    }
}

namespace {

// Writes 3 bytes, so a jump takes 3 + 8 = 11 in all. The length is narrowed to u16 without a
// check, so callers must bound variable sizes first.
void append_header(std::string& out, ExtensionTag tag, std::size_t size) {
    append_u8(out, static_cast<std::uint8_t>(tag));
    append_u16(out, static_cast<std::uint16_t>(size));
}

void encode_spatial(const Message& m, std::string& out) {
    const bool welcome = is_type(m, MessageType::Welcome);
    const bool client_state = is_type(m, MessageType::ClientState);
    if (!(welcome || client_state || is_entity_record(m))) {
        raise_protocol_error("unexpected spatial extension");
    }
    // The size announced here must match the appends below, including the early return for a
    // Welcome.
    append_header(out, ExtensionTag::Spatial, welcome ? spatial_size_welcome : spatial_size);
    append_u64(out, m.world_frame);
    append_u64(out, m.frame_epoch);
    if (welcome) return;
    append_f32(out, client_state ? m.input.z : m.pose.z);
}

void encode_vehicle_transform(const Message& m, std::string& out) {
    const bool client_state = is_type(m, MessageType::ClientState);
    if (!(client_state || is_entity_record(m))) raise_protocol_error("unexpected vehicle extension");
    const VehicleState& t = m.vehicle_transform;
    // The whole transform is checked, even for an entity record, whose position and heading are
    // not written.
    if (!vehicle_transform_valid(t)) raise_protocol_error("invalid vehicle transform");
    append_header(out, ExtensionTag::VehicleTransform,
                  client_state ? vehicle_size_client_state : vehicle_size_entity);
    if (client_state) {
        append_f32(out, t.x);
        append_f32(out, t.y);
        append_f32(out, t.z);
        append_f32(out, t.heading);
    }
    append_f32(out, t.pitch);
    append_f32(out, t.roll);
    append_f32(out, t.vx);
    append_f32(out, t.vy);
    append_f32(out, t.vz);
    append_f32(out, t.yaw_rate);
}

} // namespace

void encode_extensions(const Message& m, std::string& out) {
    if (m.world_frame != 0) encode_spatial(m, out);

    if (!m.compatibility.empty()) {
        if (!(is_type(m, MessageType::Hello) || is_type(m, MessageType::Reject)) ||
            m.compatibility.size() > max_compatibility_size || !all_printable(m.compatibility)) {
            raise_protocol_error("invalid compatibility extension");
        }
        append_header(out, ExtensionTag::Compatibility, m.compatibility.size());
        out.append(m.compatibility);
    }

    // Other types are passed over rather than refused, since `player` is a body field in records
    // such as Welcome.
    if (m.player != 0 && is_entity_record(m)) {
        append_header(out, ExtensionTag::TagPlayer, u64_size);
        append_u64(out, m.player);
    }

    if (!m.player_tag.empty()) {
        if (!is_entity_record(m) || !player_tag_valid(m.player_tag)) {
            raise_protocol_error("invalid player tag");
        }
        // append_header is not used here, so append_text has to supply the length as well as the
        // bytes.
        append_u8(out, static_cast<std::uint8_t>(ExtensionTag::PlayerTag));
        append_text(out, m.player_tag);
    }

    if (m.has_vehicle_transform) encode_vehicle_transform(m, out);

    // A model key alone also enters this branch, so that a key without a spawn generation is
    // refused instead of being silently dropped.
    if (m.vehicle_spawn_generation != 0 || m.vehicle_model_key != 0) {
        if (!is_type(m, MessageType::EntityEnter) || !m.has_vehicle_transform ||
            m.vehicle_spawn_generation == 0) {
            raise_protocol_error("invalid vehicle identity");
        }
        append_header(out, ExtensionTag::VehicleIdentity, vehicle_identity_size);
        append_u64(out, m.vehicle_model_key);
        append_u64(out, m.vehicle_spawn_generation);
    }

    if (m.vehicle_control != 0) {
        if (!is_entity_record(m) || !m.has_vehicle_transform) {
            raise_protocol_error("invalid vehicle control");
        }
        append_header(out, ExtensionTag::VehicleControl, u64_size);
        append_u64(out, m.vehicle_control);
    }

    // In entity records `relocated` is written with the body, so it is no extension there. The
    // receiver can only restore the value 1, hence the check for exactly that.
    if (is_type(m, MessageType::ClientState) && m.relocated != 0) {
        if (!m.has_vehicle_transform || m.relocated != 1) {
            raise_protocol_error("invalid vehicle relocation");
        }
        append_header(out, ExtensionTag::VehicleRelocation, 0);
    }

    // An EntityEnter with a jump set is refused here, not skipped, because jump_valid accepts only
    // ClientState and EntityUpdate.
    if (m.jump != 0) {
        if (!jump_valid(m)) raise_protocol_error("invalid jump extension");
        append_header(out, ExtensionTag::Jump, u64_size);
        append_u64(out, m.jump);
    }
}

} // namespace ravo
