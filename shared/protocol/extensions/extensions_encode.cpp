#include "shared/protocol/extensions/extensions.hpp"

#include <cmath>

#include "shared/protocol/extensions/extension_rules.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/extensions/vehicle_transform.hpp"

namespace ravo {

using namespace extension_rules;

namespace {

// Each extension below is written when its condition holds; the sizing pass
// and the writing pass test the same conditions.

bool has_spatial(const Message& m) noexcept { return m.world_frame != 0; }
bool has_compatibility(const Message& m) noexcept { return !m.compatibility.empty(); }
bool has_tag_player(const Message& m) noexcept {
    return m.player != 0 && may_carry(m, ExtensionTag::TagPlayer);
}
bool has_player_tag(const Message& m) noexcept { return !m.player_tag.empty(); }
bool has_vehicle_identity(const Message& m) noexcept {
    return m.vehicle_spawn_generation != 0 || m.vehicle_model_key != 0;
}
bool has_vehicle_control(const Message& m) noexcept { return m.vehicle_control != 0; }
bool has_vehicle_relocation(const Message& m) noexcept {
    return may_carry(m, ExtensionTag::VehicleRelocation) && m.relocated != 0;
}
bool has_jump(const Message& m) noexcept { return m.jump != 0; }

std::size_t spatial_value_size(const Message& m) noexcept {
    return is_type(m, MessageType::Welcome) ? spatial_size_welcome : spatial_size;
}

std::size_t vehicle_value_size(const Message& m) noexcept {
    return is_type(m, MessageType::ClientState) ? vehicle_size_client_state : vehicle_size_entity;
}

void put_header(RecordWriter& w, ExtensionTag tag, std::size_t size) noexcept {
    w.put_u8(static_cast<std::uint8_t>(tag));
    w.put_u16(static_cast<std::uint16_t>(size));
}

} // namespace

std::size_t extensions_size(const Message& m) {
    std::size_t size = 0;
    if (has_spatial(m)) {
        if (!may_carry(m, ExtensionTag::Spatial)) {
            raise_protocol_error("unexpected spatial extension");
        }
        size += header_size + spatial_value_size(m);
    }
    if (has_compatibility(m)) {
        if (!may_carry(m, ExtensionTag::Compatibility) ||
            m.compatibility.size() > max_compatibility_size || !all_printable(m.compatibility)) {
            raise_protocol_error("invalid compatibility extension");
        }
        size += header_size + m.compatibility.size();
    }
    if (has_tag_player(m)) size += header_size + u64_size;
    if (has_player_tag(m)) {
        if (!may_carry(m, ExtensionTag::PlayerTag) || !player_tag_valid(m.player_tag)) {
            raise_protocol_error("invalid player tag");
        }
        size += header_size + m.player_tag.size();
    }
    if (m.has_vehicle_transform) {
        if (!may_carry(m, ExtensionTag::VehicleTransform)) {
            raise_protocol_error("unexpected vehicle extension");
        }
        if (!vehicle_transform_valid(m.vehicle_transform)) {
            raise_protocol_error("invalid vehicle transform");
        }
        size += header_size + vehicle_value_size(m);
    }
    if (has_vehicle_identity(m)) {
        if (!may_carry(m, ExtensionTag::VehicleIdentity) || !m.has_vehicle_transform ||
            m.vehicle_spawn_generation == 0) {
            raise_protocol_error("invalid vehicle identity");
        }
        size += header_size + vehicle_identity_size;
    }
    if (has_vehicle_control(m)) {
        if (!may_carry(m, ExtensionTag::VehicleControl) || !m.has_vehicle_transform) {
            raise_protocol_error("invalid vehicle control");
        }
        size += header_size + u64_size;
    }
    if (has_vehicle_relocation(m)) {
        if (!m.has_vehicle_transform || m.relocated != 1) {
            raise_protocol_error("invalid vehicle relocation");
        }
        size += header_size;
    }
    if (has_jump(m)) {
        if (!jump_valid(m)) raise_protocol_error("invalid jump extension");
        size += header_size + u64_size;
    }
    // A receiver refuses an entity whose place or heading is not a number.
    if (is_entity_record(m) &&
        (!std::isfinite(m.pose.x) || !std::isfinite(m.pose.y) || !std::isfinite(m.pose.heading))) {
        raise_protocol_error("invalid pose");
    }
    return size;
}

RecordWriter write_extensions(const Message& m, RecordWriter w) noexcept {
    if (has_spatial(m)) {
        put_header(w, ExtensionTag::Spatial, spatial_value_size(m));
        w.put_u64(m.world_frame);
        w.put_u64(m.frame_epoch);
        if (is_type(m, MessageType::ClientState)) {
            w.put_f32(m.input.z);
        } else if (is_entity_record(m)) {
            w.put_f32(m.pose.z);
        }
    }
    if (has_compatibility(m)) {
        put_header(w, ExtensionTag::Compatibility, m.compatibility.size());
        w.put_bytes(m.compatibility);
    }
    if (has_tag_player(m)) {
        put_header(w, ExtensionTag::TagPlayer, u64_size);
        w.put_u64(m.player);
    }
    if (has_player_tag(m)) {
        // The text's u16 length prefix doubles as the extension length.
        w.put_u8(static_cast<std::uint8_t>(ExtensionTag::PlayerTag));
        w.put_text(m.player_tag);
    }
    if (m.has_vehicle_transform) {
        const VehicleState& t = m.vehicle_transform;
        put_header(w, ExtensionTag::VehicleTransform, vehicle_value_size(m));
        if (is_type(m, MessageType::ClientState)) {
            w.put_f32(t.x);
            w.put_f32(t.y);
            w.put_f32(t.z);
            w.put_f32(t.heading);
        }
        w.put_f32(t.pitch);
        w.put_f32(t.roll);
        w.put_f32(t.vx);
        w.put_f32(t.vy);
        w.put_f32(t.vz);
        w.put_f32(t.yaw_rate);
    }
    if (has_vehicle_identity(m)) {
        put_header(w, ExtensionTag::VehicleIdentity, vehicle_identity_size);
        w.put_u64(m.vehicle_model_key);
        w.put_u64(m.vehicle_spawn_generation);
    }
    if (has_vehicle_control(m)) {
        put_header(w, ExtensionTag::VehicleControl, u64_size);
        w.put_u64(m.vehicle_control);
    }
    if (has_vehicle_relocation(m)) put_header(w, ExtensionTag::VehicleRelocation, 0);
    if (has_jump(m)) {
        put_header(w, ExtensionTag::Jump, u64_size);
        w.put_u64(m.jump);
    }
    return w;
}

} // namespace ravo
