#pragma once

#include "shared/protocol/message.hpp"

namespace ravo {

// Sets every field of `m` to its default, as in a default-constructed
// Message, but keeps the buffers of its byte strings and of its voice frame
// list, so that a message reused for one record after another does not
// allocate again.
inline void reset_message(Message& m) noexcept {
    m.type = 0;
    m.protocol = 0;
    m.revision = 0;
    m.reserved = 0;
    m.capabilities = 0;
    m.echo = 0;
    m.world_epoch = 0;
    m.session = 0;
    m.player = 0;
    m.entity = 0;
    m.control = 0;
    m.tick = 0;
    m.tick_rate = 0;
    m.generation = 0;
    m.sequence = 0;
    m.client_time_ms = 0;
    m.reason = 0;
    m.relocated = 0;
    m.request = 0;
    m.failure = 0;
    m.players = 0;
    m.capacity = 0;
    m.world_frame = 0;
    m.frame_epoch = 0;
    m.jump = 0;
    m.has_vehicle_transform = false;
    m.vehicle_transform = VehicleState{};
    m.vehicle_model_key = 0;
    m.vehicle_spawn_generation = 0;
    m.vehicle_control = 0;
    m.text.clear();
    m.player_tag.clear();
    m.compatibility.clear();
    m.pose = Pose{};
    m.input = MotionInput{};
    m.voice_frames.clear();
    m.voice_flags = 0;
    m.voice_aux_a = 0;
    m.voice_aux_b = 0;
    m.voice_aux_c = 0;
    m.content_offset = 0;
    m.content_size = 0;
    m.content_data.clear();
}

} // namespace ravo
