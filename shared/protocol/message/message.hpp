#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravo {

// Wire ids of the 24 message types; 0 and 25..255 are unknown.
enum class MessageType : std::uint8_t {
    Hello = 1,
    Welcome = 2,
    Join = 3,
    EntityEnter = 4,
    BaselineEnd = 5,
    BaselineAck = 6,
    SessionActive = 7,
    ClientState = 8,
    EntityUpdate = 9,
    EntityRetireA = 10,
    EntityRetireB = 11,
    Leave = 12,
    Reject = 13,
    Login = 14,
    Command = 15,
    Result = 16,
    Notice = 17,
    StatusQuery = 18,
    StatusReply = 19,
    VoiceCapture = 20,
    VoiceRelay = 21,
    VoiceState = 22,
    ContentRequest = 23,
    ContentChunk = 24,
};

inline constexpr std::uint8_t message_type_id(MessageType type) noexcept {
    return static_cast<std::uint8_t>(type);
}

// Position and heading of an entity: world units and degrees.
// A heading of 90 points along +x, 0 along +y.
struct Pose {
    float x = 0.0f;
    float y = 0.0f;
    float heading = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Pose&, const Pose&) = default;
};

// The local avatar's movement input.
struct MotionInput {
    float move_x = 0.0f;
    float move_y = 0.0f;
    float heading = 0.0f;
    float z = 0.0f;
    friend bool operator==(const MotionInput&, const MotionInput&) = default;
};

// A vehicle's position and motion: angles in degrees, velocities in units
// per second, yaw rate in degrees per second.
struct VehicleState {
    float x = 0.0f;
    float y = 0.0f;
    float heading = 0.0f;
    float z = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float vz = 0.0f;
    float yaw_rate = 0.0f;
    friend bool operator==(const VehicleState&, const VehicleState&) = default;
};

// The fixed-size fields of a protocol message: everything but its byte
// strings, so that one assignment resets them all (see reset_message).
struct MessageScalars {
    std::uint8_t type = 0;
    std::uint64_t protocol = 0;
    std::uint64_t revision = 0;
    std::uint64_t reserved = 0;
    std::uint64_t capabilities = 0;
    std::uint64_t echo = 0;
    std::uint64_t world_epoch = 0;
    std::uint64_t session = 0;
    std::uint64_t player = 0;
    std::uint64_t entity = 0;
    std::uint64_t control = 0;
    std::uint64_t tick = 0;
    std::uint64_t tick_rate = 0;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::uint64_t client_time_ms = 0;
    std::uint64_t reason = 0;
    std::uint64_t relocated = 0;
    std::uint64_t request = 0;
    std::uint64_t failure = 0;
    std::uint64_t players = 0;
    std::uint64_t capacity = 0;
    std::uint64_t world_frame = 0;
    std::uint64_t frame_epoch = 0;
    std::uint64_t jump = 0;
    bool has_vehicle_transform = false;
    VehicleState vehicle_transform{};
    std::uint64_t vehicle_model_key = 0;
    std::uint64_t vehicle_spawn_generation = 0;
    std::uint64_t vehicle_control = 0;
    Pose pose{};
    MotionInput input{};
    std::uint8_t voice_flags = 0;
    std::uint16_t voice_aux_a = 0;
    std::uint8_t voice_aux_b = 0;
    std::uint16_t voice_aux_c = 0;
    std::uint32_t content_offset = 0;
    std::uint32_t content_size = 0;

    friend bool operator==(const MessageScalars&, const MessageScalars&) = default;
};

// The fields of a protocol message over the type of its byte strings.
// Message holds them in std::string; the body layouts also run at compile
// time over a stand-in, as not every compiler can make a std::string there.
// A byte string added here is also emptied in reset_message.
template <typename Bytes>
struct MessageWith : MessageScalars {
    Bytes text;
    Bytes player_tag;
    Bytes compatibility;
    std::vector<Bytes> voice_frames;
    Bytes content_data;

    friend bool operator==(const MessageWith&, const MessageWith&) = default;
};

// One protocol message: the fields of all 24 types in one plain structure.
// Byte strings (texts, voice frames, content data) are held in std::string.
using Message = MessageWith<std::string>;

} // namespace ravo
