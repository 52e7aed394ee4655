#pragma once

// Hand-built wire bytes for the codec tests, written independently of the
// codec's own writers.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "shared/protocol/message/message.hpp"

namespace ravo::test {

class Bytes {
public:
    Bytes() = default;

    Bytes& u8(unsigned value) {
        bytes_.push_back(static_cast<char>(value & 0xFF));
        return *this;
    }
    Bytes& u16(unsigned value) { return little_endian(value, 2); }
    Bytes& u32(std::uint32_t value) { return little_endian(value, 4); }
    Bytes& u64(std::uint64_t value) { return little_endian(value, 8); }
    Bytes& f32(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return u32(bits);
    }
    Bytes& raw(std::string_view bytes) {
        bytes_.append(bytes);
        return *this;
    }
    Bytes& fill(std::size_t count, char c = 'a') {
        bytes_.append(count, c);
        return *this;
    }
    // A u16-prefixed text.
    Bytes& text(std::string_view text) { return u16(static_cast<unsigned>(text.size())).raw(text); }
    // One extension: tag, u16 length, value.
    Bytes& ext(unsigned tag, std::string_view value) {
        return u8(tag).u16(static_cast<unsigned>(value.size())).raw(value);
    }
    Bytes& ext(unsigned tag, const Bytes& value) { return ext(tag, value.str()); }

    const std::string& str() const { return bytes_; }
    operator std::string() const { return bytes_; }
    operator std::string_view() const { return bytes_; }

private:
    Bytes& little_endian(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

inline Bytes record(MessageType type) {
    return Bytes().u8(message_type_id(type));
}

// EntityEnter / EntityUpdate body: session 1, entity 2, generation 3, the
// given tick, pose (1, 2, 90), relocated 0.
inline Bytes entity_record(MessageType type, std::uint64_t tick = 10, float heading = 90.0f,
                           float x = 1.0f) {
    return record(type).u64(1).u64(2).u64(3).u64(tick).f32(x).f32(2.0f).f32(heading).u64(0);
}

// ClientState body: session 1, entity 2, control 3, sequence 4, time 5,
// input (0.5, -0.5, heading).
inline Bytes client_state_record(float heading = 45.0f) {
    return record(MessageType::ClientState)
        .u64(1).u64(2).u64(3).u64(4).u64(5).f32(0.5f).f32(-0.5f).f32(heading);
}

inline Bytes welcome_record() {
    return record(MessageType::Welcome).u64(1).u64(2).u64(7).u64(1).u64(2).u64(3).u64(4).u64(30)
        .u64(0x7FF).u64(0);
}

inline Bytes hello_record() {
    return record(MessageType::Hello).u64(1).u64(0).u64(2).u64(1).u64(0);
}

inline Bytes spatial(std::uint64_t frame, std::uint64_t epoch) {
    return Bytes().u64(frame).u64(epoch);
}

inline Bytes spatial(std::uint64_t frame, std::uint64_t epoch, float elevation) {
    return Bytes().u64(frame).u64(epoch).f32(elevation);
}

// The six motion values of a vehicle transform.
inline Bytes motion(float pitch = 0, float roll = 0, float vx = 0, float vy = 0, float vz = 0,
                    float yaw_rate = 0) {
    return Bytes().f32(pitch).f32(roll).f32(vx).f32(vy).f32(vz).f32(yaw_rate);
}

// A ClientState transform: position x, y, z, heading, then the motion.
inline Bytes client_transform(float x = 0, float y = 0, float z = 0, float heading = 0,
                              const Bytes& rest = motion()) {
    return Bytes().f32(x).f32(y).f32(z).f32(heading).raw(rest.str());
}

} // namespace ravo::test
