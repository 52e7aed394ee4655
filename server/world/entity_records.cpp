/*
 * Fills the wire messages that tell a session about entities, from an entity and the receiving
 * session's RecordAudience. A record starts from a reset message, gets the fields common to its
 * kind, and then gains optional parts chosen by message type, granted capabilities and entity
 * kind. Retire records need only ids and a generation, so they can be built without the Entity
 * itself.
 */
#include "server/world/entity_records.hpp"

#include "shared/protocol/message/message_reset.hpp"
#include "server/ops/capability.hpp"

namespace ravo::server {

void make_entity_record(Message& out, MessageType type, const Entity& entity,
                        const RecordAudience& audience, std::uint64_t tick) {
    // The blocks below only set fields and never clear them, so a part they skip keeps what the
    // reset left.
    reset_message(out);
    out.type = message_type_id(type);
    out.session = audience.session;
    out.entity = entity.id;
    out.generation = entity.generation;
    out.tick = tick;
    out.pose = entity.pose;
    if (type == MessageType::EntityUpdate && entity.relocated) {
        out.relocated = 1;
    }
    if (audience.world_frame != 0) {
        out.world_frame = audience.world_frame;
        out.frame_epoch = audience.frame_epoch;
    }
    if (has_capability(audience.granted, Capability::PlayerTags) &&
        entity.kind != EntityKind::vehicle && entity.player != 0) {
        out.player = entity.player;
        out.player_tag = entity.tag;
    }
    // A jump ahead of the record's tick is held back: jump_tick 120 is left out at tick 118 and
    // goes out from tick 120 on.
    if (type == MessageType::EntityUpdate && has_capability(audience.granted, Capability::Jumps) &&
        entity.jump_tick != 0 && entity.jump_tick <= tick) {
        out.jump = entity.jump_tick;
    }
    if (entity.kind == EntityKind::vehicle) {
        const VehicleData& v = entity.vehicle;
        out.has_vehicle_transform = true;
        out.vehicle_transform.pitch = v.motion.pitch;
        out.vehicle_transform.roll = v.motion.roll;
        out.vehicle_transform.vx = v.motion.vx;
        out.vehicle_transform.vy = v.motion.vy;
        out.vehicle_transform.vz = v.motion.vz;
        out.vehicle_transform.yaw_rate = v.motion.yaw_rate;
        if (type == MessageType::EntityEnter) {
            out.vehicle_model_key = v.model_key;
            out.vehicle_spawn_generation = v.spawn_generation;
        }
        // A free vehicle has controller 0, so without the first test an audience with player 0
        // would match it.
        if (audience.player != 0 && v.controller == audience.player && v.control_token != 0) {
            out.vehicle_control = v.control_token;
        }
    }
}

void make_retire_record(Message& out, MessageType type, std::uint64_t session,
                        std::uint64_t entity, std::uint64_t generation) {
    reset_message(out);
    out.type = message_type_id(type);
    out.session = session;
    out.entity = entity;
    out.generation = generation;
}

} // namespace ravo::server
