// Arbitrary bytes never crash the record decoder; whenever a record decodes,
// re-encoding succeeds and decodes to an equal message. The entry point that
// decodes an entity record straight into its fields takes only records that
// decode, with the same fields and every other at its default.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"

namespace {

// Floats compare by bit pattern, so that a NaN carried through unchanged
// counts as equal.
bool same_float(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_message(ravo::Message a, ravo::Message b) {
    float* const fa[] = {&a.pose.x, &a.pose.y, &a.pose.heading, &a.pose.z,
                         &a.input.move_x, &a.input.move_y, &a.input.heading, &a.input.z,
                         &a.vehicle_transform.x, &a.vehicle_transform.y,
                         &a.vehicle_transform.heading, &a.vehicle_transform.z,
                         &a.vehicle_transform.pitch, &a.vehicle_transform.roll,
                         &a.vehicle_transform.vx, &a.vehicle_transform.vy,
                         &a.vehicle_transform.vz, &a.vehicle_transform.yaw_rate};
    float* const fb[] = {&b.pose.x, &b.pose.y, &b.pose.heading, &b.pose.z,
                         &b.input.move_x, &b.input.move_y, &b.input.heading, &b.input.z,
                         &b.vehicle_transform.x, &b.vehicle_transform.y,
                         &b.vehicle_transform.heading, &b.vehicle_transform.z,
                         &b.vehicle_transform.pitch, &b.vehicle_transform.roll,
                         &b.vehicle_transform.vx, &b.vehicle_transform.vy,
                         &b.vehicle_transform.vz, &b.vehicle_transform.yaw_rate};
    for (std::size_t i = 0; i < std::size(fa); ++i) {
        if (!same_float(*fa[i], *fb[i])) return false;
        *fa[i] = 0.0f;
        *fb[i] = 0.0f;
    }
    return a == b;
}

// The message decode_record gives for a record decode_usual_entity took.
ravo::Message as_message(const ravo::EntityRecord& r) {
    ravo::Message m;
    m.type = r.type;
    m.session = r.session;
    m.entity = r.entity;
    m.generation = r.generation;
    m.tick = r.tick;
    m.relocated = r.relocated;
    m.world_frame = r.world_frame;
    m.frame_epoch = r.frame_epoch;
    m.player = r.player;
    m.jump = r.jump;
    m.pose = r.pose;
    m.player_tag = r.player_tag;
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view record(reinterpret_cast<const char*>(data), size);
    ravo::EntityRecord straight;
    const bool taken = ravo::decode_usual_entity(record, straight);
    ravo::Message message;
    try {
        message = ravo::decode_record(record);
    } catch (const ravo::ProtocolError&) {
        if (taken) std::abort();
        return 0;
    }
    if (taken && !same_message(as_message(straight), message)) std::abort();
    // From here on any exception escapes and is reported as a crash.
    const std::string encoded = ravo::encode_record(message);
    if (encoded.size() > record.size()) std::abort(); // only unknown tags are dropped
    const ravo::Message again = ravo::decode_record(encoded);
    if (!same_message(message, again)) std::abort();
    if (ravo::encode_record(again) != encoded) std::abort();
    return 0;
}
