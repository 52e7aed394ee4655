#pragma once

// The layout of every record body, written once: each body's fields in wire
// order, handed to a stream that reads them (decoding), writes them
// (encoding), checks and counts them (sizing) or counts their fixed part
// (the fixed body sizes). Adding a field to a body is one line here.
//
// A stream has, each taking the message's field:
//   u8, u16, u32, u64, f32   a fixed-width field (a u32 may fill a wider field);
//   text                     a u16 length and up to 4096 bytes;
//   content_hash             a text of 64 lower-case hexadecimal characters;
//   voice_frames(flags, frames)  a u8 count and the frames (u16 length, bytes);
//   content_data(size, offset, data)  a u32 length and the bytes of a chunk.
// A body has at most one of the last four, and always as its last field, so
// everything before it is the body's fixed part.

#include <cstdint>

#include "shared/protocol/message/message.hpp"

namespace ravo {

// `M` is Message or const Message.
template <MessageType Type, typename Stream, typename M>
[[gnu::always_inline]] constexpr void body_fields(Stream& s, M& m) {
    using enum MessageType;
    if constexpr (Type == Hello) {
        s.u64(m.protocol);
        s.u64(m.reserved);
        s.u64(m.revision);
        s.u64(m.capabilities);
        s.u64(m.echo);
    } else if constexpr (Type == Welcome) {
        s.u64(m.protocol);
        s.u64(m.revision);
        s.u64(m.world_epoch);
        s.u64(m.session);
        s.u64(m.player);
        s.u64(m.entity);
        s.u64(m.control);
        s.u64(m.tick_rate);
        s.u64(m.capabilities);
        s.u64(m.echo);
    } else if constexpr (Type == Join || Type == SessionActive || Type == Leave) {
        s.u64(m.session);
    } else if constexpr (Type == EntityEnter || Type == EntityUpdate) {
        s.u64(m.session);
        s.u64(m.entity);
        s.u64(m.generation);
        s.u64(m.tick);
        s.f32(m.pose.x);
        s.f32(m.pose.y);
        s.f32(m.pose.heading);
        s.u64(m.relocated);
    } else if constexpr (Type == BaselineEnd || Type == BaselineAck) {
        s.u64(m.session);
        s.u64(m.tick);
    } else if constexpr (Type == ClientState) {
        s.u64(m.session);
        s.u64(m.entity);
        s.u64(m.control);
        s.u64(m.sequence);
        s.u64(m.client_time_ms);
        s.f32(m.input.move_x);
        s.f32(m.input.move_y);
        s.f32(m.input.heading);
    } else if constexpr (Type == EntityRetireA || Type == EntityRetireB) {
        s.u64(m.session);
        s.u64(m.entity);
        s.u64(m.generation);
    } else if constexpr (Type == Reject) {
        s.u64(m.reason);
    } else if constexpr (Type == Login || Type == Notice) {
        s.u64(m.session);
        s.text(m.text);
    } else if constexpr (Type == Command) {
        s.u64(m.session);
        s.u64(m.request);
        s.text(m.text);
    } else if constexpr (Type == Result) {
        s.u64(m.session);
        s.u64(m.request);
        s.u64(m.failure);
        s.text(m.text);
    } else if constexpr (Type == StatusQuery) {
        s.u64(m.request);
    } else if constexpr (Type == StatusReply) {
        s.u64(m.request);
        s.u64(m.players);
        s.u64(m.capacity);
        s.text(m.text);
    } else if constexpr (Type == VoiceCapture) {
        s.u64(m.session);
        s.u32(m.sequence);
        s.u8(m.voice_flags);
        s.voice_frames(m.voice_flags, m.voice_frames);
    } else if constexpr (Type == VoiceRelay) {
        s.u64(m.session);
        s.u64(m.player);
        s.u64(m.entity);
        s.u32(m.sequence);
        s.u8(m.voice_flags);
        s.u16(m.voice_aux_a);
        s.u8(m.voice_aux_b);
        s.u16(m.voice_aux_c);
        s.voice_frames(m.voice_flags, m.voice_frames);
    } else if constexpr (Type == VoiceState) {
        s.u64(m.session);
        s.u64(m.player);
        s.u64(m.entity);
        s.u8(m.voice_flags);
        s.u16(m.voice_aux_c);
    } else if constexpr (Type == ContentRequest) {
        s.u64(m.session);
        s.u64(m.request);
        s.u32(m.content_offset);
        s.content_hash(m.text);
    } else if constexpr (Type == ContentChunk) {
        s.u64(m.session);
        s.u64(m.request);
        s.u64(m.failure);
        s.u32(m.content_size);
        s.u32(m.content_offset);
        s.content_data(m.content_size, m.content_offset, m.content_data);
    } else {
        static_assert(Type == Hello, "a message type without a body layout");
    }
}

// Calls `visit.template operator()<Type>()` for the type id 1 to 24 and
// returns true; returns false for an unknown id.
template <typename Visit>
[[gnu::always_inline]] constexpr bool visit_body_type(std::uint8_t type, Visit&& visit) {
    using enum MessageType;
    switch (static_cast<MessageType>(type)) {
    case Hello: visit.template operator()<Hello>(); return true;
    case Welcome: visit.template operator()<Welcome>(); return true;
    case Join: visit.template operator()<Join>(); return true;
    case EntityEnter: visit.template operator()<EntityEnter>(); return true;
    case BaselineEnd: visit.template operator()<BaselineEnd>(); return true;
    case BaselineAck: visit.template operator()<BaselineAck>(); return true;
    case SessionActive: visit.template operator()<SessionActive>(); return true;
    case ClientState: visit.template operator()<ClientState>(); return true;
    case EntityUpdate: visit.template operator()<EntityUpdate>(); return true;
    case EntityRetireA: visit.template operator()<EntityRetireA>(); return true;
    case EntityRetireB: visit.template operator()<EntityRetireB>(); return true;
    case Leave: visit.template operator()<Leave>(); return true;
    case Reject: visit.template operator()<Reject>(); return true;
    case Login: visit.template operator()<Login>(); return true;
    case Command: visit.template operator()<Command>(); return true;
    case Result: visit.template operator()<Result>(); return true;
    case Notice: visit.template operator()<Notice>(); return true;
    case StatusQuery: visit.template operator()<StatusQuery>(); return true;
    case StatusReply: visit.template operator()<StatusReply>(); return true;
    case VoiceCapture: visit.template operator()<VoiceCapture>(); return true;
    case VoiceRelay: visit.template operator()<VoiceRelay>(); return true;
    case VoiceState: visit.template operator()<VoiceState>(); return true;
    case ContentRequest: visit.template operator()<ContentRequest>(); return true;
    case ContentChunk: visit.template operator()<ContentChunk>(); return true;
    }
    return false;
}

} // namespace ravo
