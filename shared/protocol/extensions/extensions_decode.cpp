#include "shared/protocol/extensions/extensions.hpp"

#include <cmath>

#include "shared/protocol/extensions/extension_rules.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/extensions/vehicle_transform.hpp"

namespace ravo {

using namespace extension_rules;

namespace {

void decode_spatial(Message& m, std::size_t size, RecordReader& r) {
    const bool welcome = is_type(m, MessageType::Welcome);
    const bool client_state = is_type(m, MessageType::ClientState);
    if (m.world_frame != 0 || !may_carry(m, ExtensionTag::Spatial) ||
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

void decode_player_tag(Message& m, std::size_t size, RecordReader& r) {
    if (!may_carry(m, ExtensionTag::PlayerTag) || !m.player_tag.empty() ||
        size > max_player_tag_size) {
        raise_protocol_error("invalid player tag extension");
    }
    const std::string_view tag = r.take(size);
    if (!player_tag_valid(tag)) raise_protocol_error("invalid player tag");
    m.player_tag = tag;
}

void decode_tag_player(Message& m, std::size_t size, RecordReader& r) {
    if (!may_carry(m, ExtensionTag::TagPlayer) || m.player != 0 || size != u64_size) {
        raise_protocol_error("invalid tag player ID");
    }
    m.player = r.read_u64();
    if (m.player == 0) raise_protocol_error("zero tag player ID");
}

void decode_jump(Message& m, std::size_t size, RecordReader& r) {
    if (m.jump != 0 || size != u64_size) raise_protocol_error("invalid jump size or duplicate");
    m.jump = r.read_u64();
    if (!jump_valid(m)) raise_protocol_error("invalid jump event");
}

void decode_vehicle_transform(Message& m, std::size_t size, RecordReader& r) {
    const bool client_state = is_type(m, MessageType::ClientState);
    if (m.has_vehicle_transform || !may_carry(m, ExtensionTag::VehicleTransform) ||
        size != (client_state ? vehicle_size_client_state : vehicle_size_entity)) {
        raise_protocol_error("invalid vehicle extension");
    }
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
    const bool valid = client_state ? vehicle_transform_valid(t) : vehicle_motion_valid(t);
    if (!valid) raise_protocol_error("invalid vehicle transform");
    m.vehicle_transform = t;
    m.has_vehicle_transform = true;
}

void decode_vehicle_identity(Message& m, std::size_t size, RecordReader& r) {
    if (!may_carry(m, ExtensionTag::VehicleIdentity) || m.vehicle_spawn_generation != 0 ||
        size != vehicle_identity_size) {
        raise_protocol_error("invalid vehicle identity");
    }
    m.vehicle_model_key = r.read_u64();
    m.vehicle_spawn_generation = r.read_u64();
    if (m.vehicle_spawn_generation == 0) raise_protocol_error("zero vehicle spawn generation");
}

void decode_vehicle_control(Message& m, std::size_t size, RecordReader& r) {
    if (!may_carry(m, ExtensionTag::VehicleControl) || m.vehicle_control != 0 ||
        size != u64_size) {
        raise_protocol_error("invalid vehicle control");
    }
    m.vehicle_control = r.read_u64();
    if (m.vehicle_control == 0) raise_protocol_error("zero vehicle control");
}

void decode_compatibility(Message& m, std::size_t size, RecordReader& r) {
    if (!may_carry(m, ExtensionTag::Compatibility) || !m.compatibility.empty() || size == 0 ||
        size > max_compatibility_size) {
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
        if (may_carry(m, ExtensionTag::VehicleRelocation)) {
            if (m.relocated != 0 || size != 0) raise_protocol_error("invalid vehicle relocation");
            m.relocated = 1;
            return;
        }
        break; // entity records carry `relocated` in their body: skip
    }
    r.take(size);
}

void check_extension_consistency(const Message& m) {
    if ((m.vehicle_spawn_generation != 0 || m.vehicle_control != 0) && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle identity without a vehicle transform");
    }
    if (is_type(m, MessageType::ClientState) && m.relocated != 0 && !m.has_vehicle_transform) {
        raise_protocol_error("vehicle relocation without a vehicle transform");
    }
    if (is_entity_record(m) && (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) ||
                                !std::isfinite(m.pose.heading))) {
        raise_protocol_error("invalid pose");
    }
}

} // namespace ravo
