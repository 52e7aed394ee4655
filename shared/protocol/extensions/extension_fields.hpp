#pragma once

// The value of every extension, written once: its fields in wire order,
// handed to a stream that reads them (decoding), writes them (encoding) or
// counts them (sizing), as the bodies are (body_fields.hpp). The streams are
// the bodies' ones, with one field more:
//   bytes   the rest of the value, as many bytes as its length says.
// A value has its length in the extension's header, so `bytes` needs no
// length of its own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/protocol/wire/body_streams.hpp"
#include "shared/protocol/extensions/extensions.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// `M` is Message or const Message; `type` is the type id of the record that
// carries the extension (a value's layout may depend on it).
template <ExtensionTag Tag, typename Stream, typename M>
[[gnu::always_inline]] constexpr void extension_fields(Stream& s, M& m, std::uint8_t type) {
    using enum ExtensionTag;
    constexpr std::uint8_t welcome = message_type_id(MessageType::Welcome);
    constexpr std::uint8_t client_state = message_type_id(MessageType::ClientState);
    if constexpr (Tag == Spatial) {
        s.u64(m.world_frame);
        s.u64(m.frame_epoch);
        if (type == client_state) {
            s.f32(m.input.z);
        } else if (type != welcome) {
            s.f32(m.pose.z);
        }
    } else if constexpr (Tag == PlayerTag) {
        s.bytes(m.player_tag);
    } else if constexpr (Tag == TagPlayer) {
        s.u64(m.player);
    } else if constexpr (Tag == Jump) {
        s.u64(m.jump);
    } else if constexpr (Tag == VehicleTransform) {
        if (type == client_state) {
            s.f32(m.vehicle_transform.x);
            s.f32(m.vehicle_transform.y);
            s.f32(m.vehicle_transform.z);
            s.f32(m.vehicle_transform.heading);
        }
        s.f32(m.vehicle_transform.pitch);
        s.f32(m.vehicle_transform.roll);
        s.f32(m.vehicle_transform.vx);
        s.f32(m.vehicle_transform.vy);
        s.f32(m.vehicle_transform.vz);
        s.f32(m.vehicle_transform.yaw_rate);
    } else if constexpr (Tag == VehicleIdentity) {
        s.u64(m.vehicle_model_key);
        s.u64(m.vehicle_spawn_generation);
    } else if constexpr (Tag == VehicleControl) {
        s.u64(m.vehicle_control);
    } else if constexpr (Tag == Compatibility) {
        s.bytes(m.compatibility);
    } else if constexpr (Tag == VehicleRelocation) {
        // No value: the extension's presence is the field.
    } else {
        static_assert(Tag == Spatial, "an extension tag without a value layout");
    }
}

// Reads a value whose `size` bytes the caller has checked are there.
class ExtensionDecoder : public BodyDecoder {
public:
    ExtensionDecoder(RecordReader& reader, std::size_t size) noexcept
        : BodyDecoder(reader), reader_(reader), size_(size) {}

    void bytes(std::string& f) { f = reader_.take(size_); }

private:
    RecordReader& reader_;
    std::size_t size_;
};

// Writes a value into bytes already sized for it.
class ExtensionEncoder : public BodyEncoder {
public:
    explicit ExtensionEncoder(RecordWriter& writer) noexcept : BodyEncoder(writer), writer_(writer) {}

    void bytes(const std::string& f) noexcept { writer_.put_bytes(f); }

private:
    RecordWriter& writer_;
};

// Counts a value's bytes; `fixed` stays true while it has no `bytes` field.
struct ExtensionSize : BodyFixedSize {
    bool fixed = true;

    template <typename Bytes> constexpr void bytes(const Bytes& f) noexcept {
        if constexpr (requires { f.size(); }) size += f.size();
        fixed = false;
    }
};

// The size of the extension's value in a record of type `type` (for a value
// with `bytes`, with the message's bytes).
template <ExtensionTag Tag, typename M>
[[gnu::always_inline]] constexpr std::size_t extension_value_size(const M& m, std::uint8_t type) noexcept {
    ExtensionSize counter;
    extension_fields<Tag>(counter, m, type);
    return counter.size;
}

// True when the extension's value has a size of its own, whatever the
// message holds.
template <ExtensionTag Tag>
inline constexpr bool extension_value_fixed = [] {
    struct Bytes {}; // counted by its place, never read
    ExtensionSize counter;
    const MessageWith<Bytes> m{};
    extension_fields<Tag>(counter, m, 0);
    return counter.fixed;
}();

} // namespace ravo
