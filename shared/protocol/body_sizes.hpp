#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/protocol/message.hpp"

namespace ravo {

// Sizes of the wire's fixed-width fields.
namespace field_size {
inline constexpr std::size_t u8 = 1;
inline constexpr std::size_t u16 = 2;
inline constexpr std::size_t u32 = 4;
inline constexpr std::size_t u64 = 8;
inline constexpr std::size_t f32 = 4;
} // namespace field_size

// The fixed part of each body, indexed by type id (0 for an unknown type):
// every field, counting the u16 length of a text, the u8 count of voice
// frames and the u32 length of content data, but not the bytes they count.
// No body check looks at a field before its fixed part has been read, so a
// body shorter than this is simply truncated.
inline constexpr std::array<std::size_t, 25> fixed_body_sizes = [] {
    using namespace field_size;
    using enum MessageType;
    std::array<std::size_t, 25> sizes{};
    const auto set = [&](MessageType type, std::size_t size) {
        sizes[message_type_id(type)] = size;
    };
    set(Hello, 5 * u64);
    set(Welcome, 10 * u64);
    set(Join, u64);
    set(EntityEnter, 5 * u64 + 3 * f32);
    set(BaselineEnd, 2 * u64);
    set(BaselineAck, 2 * u64);
    set(SessionActive, u64);
    set(ClientState, 5 * u64 + 3 * f32);
    set(EntityUpdate, 5 * u64 + 3 * f32);
    set(EntityRetireA, 3 * u64);
    set(EntityRetireB, 3 * u64);
    set(Leave, u64);
    set(Reject, u64);
    set(Login, u64 + u16);
    set(Command, 2 * u64 + u16);
    set(Result, 3 * u64 + u16);
    set(Notice, u64 + u16);
    set(StatusQuery, u64);
    set(StatusReply, 3 * u64 + u16);
    set(VoiceCapture, u64 + u32 + u8 + u8);
    set(VoiceRelay, 3 * u64 + u32 + u8 + u16 + u8 + u16 + u8);
    set(VoiceState, 3 * u64 + u8 + u16);
    set(ContentRequest, 2 * u64 + u32 + u16);
    set(ContentChunk, 3 * u64 + 2 * u32 + u32);
    return sizes;
}();

// The fixed body size of a type id; 0 for an unknown type.
constexpr std::size_t fixed_body_size(std::uint8_t type) noexcept {
    return type < fixed_body_sizes.size() ? fixed_body_sizes[type] : 0;
}

} // namespace ravo
