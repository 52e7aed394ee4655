#include "shared/protocol/body.hpp"

#include "shared/protocol/body_sizes.hpp"

namespace ravo {

namespace {

void decode_entity(Message& m, RecordReader& r) {
    m.session = r.read_u64();
    m.entity = r.read_u64();
    m.generation = r.read_u64();
    m.tick = r.read_u64();
    m.pose.x = r.read_f32();
    m.pose.y = r.read_f32();
    m.pose.heading = r.read_f32();
    m.relocated = r.read_u64();
}

} // namespace

void decode_body(Message& m, RecordReader& r) {
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    if (r.remaining() < fixed_body_size(m.type)) raise_protocol_error("truncated record");
    switch (static_cast<MessageType>(m.type)) {
    case MessageType::Hello:
        m.protocol = r.read_u64();
        m.reserved = r.read_u64();
        m.revision = r.read_u64();
        m.capabilities = r.read_u64();
        m.echo = r.read_u64();
        break;
    case MessageType::Welcome:
        m.protocol = r.read_u64();
        m.revision = r.read_u64();
        m.world_epoch = r.read_u64();
        m.session = r.read_u64();
        m.player = r.read_u64();
        m.entity = r.read_u64();
        m.control = r.read_u64();
        m.tick_rate = r.read_u64();
        m.capabilities = r.read_u64();
        m.echo = r.read_u64();
        break;
    case MessageType::Join:
    case MessageType::SessionActive:
    case MessageType::Leave:
        m.session = r.read_u64();
        break;
    case MessageType::EntityEnter:
    case MessageType::EntityUpdate:
        decode_entity(m, r);
        break;
    case MessageType::BaselineEnd:
    case MessageType::BaselineAck:
        m.session = r.read_u64();
        m.tick = r.read_u64();
        break;
    case MessageType::ClientState:
        m.session = r.read_u64();
        m.entity = r.read_u64();
        m.control = r.read_u64();
        m.sequence = r.read_u64();
        m.client_time_ms = r.read_u64();
        m.input.move_x = r.read_f32();
        m.input.move_y = r.read_f32();
        m.input.heading = r.read_f32();
        break;
    case MessageType::EntityRetireA:
    case MessageType::EntityRetireB:
        m.session = r.read_u64();
        m.entity = r.read_u64();
        m.generation = r.read_u64();
        break;
    case MessageType::Reject:
        m.reason = r.read_u64();
        break;
    case MessageType::Login:
    case MessageType::Notice:
        m.session = r.read_u64();
        m.text = r.read_text();
        break;
    case MessageType::Command:
        m.session = r.read_u64();
        m.request = r.read_u64();
        m.text = r.read_text();
        break;
    case MessageType::Result:
        m.session = r.read_u64();
        m.request = r.read_u64();
        m.failure = r.read_u64();
        m.text = r.read_text();
        break;
    case MessageType::StatusQuery:
        m.request = r.read_u64();
        break;
    case MessageType::StatusReply:
        m.request = r.read_u64();
        m.players = r.read_u64();
        m.capacity = r.read_u64();
        m.text = r.read_text();
        break;
    case MessageType::VoiceCapture: {
        m.session = r.read_u64();
        const std::uint32_t sequence = r.read_u32();
        m.voice_flags = r.read_u8();
        m.sequence = sequence;
        r.read_voice_frames(m.voice_flags, m.voice_frames);
        break;
    }
    case MessageType::VoiceRelay: {
        m.session = r.read_u64();
        m.player = r.read_u64();
        m.entity = r.read_u64();
        const std::uint32_t sequence = r.read_u32();
        m.voice_flags = r.read_u8();
        m.sequence = sequence;
        m.voice_aux_a = r.read_u16();
        m.voice_aux_b = r.read_u8();
        m.voice_aux_c = r.read_u16();
        r.read_voice_frames(m.voice_flags, m.voice_frames);
        break;
    }
    case MessageType::VoiceState:
        m.session = r.read_u64();
        m.player = r.read_u64();
        m.entity = r.read_u64();
        m.voice_flags = r.read_u8();
        m.voice_aux_c = r.read_u16();
        break;
    case MessageType::ContentRequest:
        m.session = r.read_u64();
        m.request = r.read_u64();
        m.content_offset = r.read_u32();
        m.text = r.read_content_hash();
        break;
    case MessageType::ContentChunk:
        m.session = r.read_u64();
        m.request = r.read_u64();
        m.failure = r.read_u64();
        m.content_size = r.read_u32();
        m.content_offset = r.read_u32();
        m.content_data = r.read_content_data(m.content_size, m.content_offset);
        break;
    }
}

} // namespace ravo
