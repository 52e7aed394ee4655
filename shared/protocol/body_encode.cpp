#include "shared/protocol/body.hpp"

#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/content_hash.hpp"
#include "shared/protocol/limits.hpp"

namespace ravo {

namespace {

using namespace field_size;

// The bytes of a text after its u16 length.
std::size_t text_bytes(std::string_view text) {
    if (text.size() > max_text_size) raise_protocol_error("text too long");
    return text.size();
}

// The frames after their u8 count: a u16 length and the bytes of each.
std::size_t voice_frame_bytes(const Message& m) {
    if (m.voice_frames.size() > max_voice_frames ||
        (m.voice_frames.empty() && (m.voice_flags & voice_flag_may_be_empty) == 0)) {
        raise_protocol_error("invalid voice frame count");
    }
    std::size_t size = 0;
    for (const std::string& frame : m.voice_frames) {
        if (frame.empty() || frame.size() > max_voice_frame_size) {
            raise_protocol_error("invalid voice frame size");
        }
        size += u16 + frame.size();
    }
    return size;
}

// The content data after its u32 length.
std::size_t content_data_bytes(const Message& m) {
    if (m.content_data.size() > max_blob_size || m.content_size < m.content_offset ||
        m.content_size - m.content_offset < m.content_data.size()) {
        raise_protocol_error("invalid blob size");
    }
    return m.content_data.size();
}

// The bytes of the body after its fixed part.
std::size_t variable_body_size(const Message& m) {
    switch (static_cast<MessageType>(m.type)) {
    case MessageType::Login:
    case MessageType::Notice:
    case MessageType::Command:
    case MessageType::Result:
    case MessageType::StatusReply:
        return text_bytes(m.text);
    case MessageType::VoiceCapture:
    case MessageType::VoiceRelay:
        return voice_frame_bytes(m);
    case MessageType::ContentRequest: {
        const std::size_t size = text_bytes(m.text);
        if (!is_content_hash(m.text)) raise_protocol_error("invalid content hash");
        return size;
    }
    case MessageType::ContentChunk:
        return content_data_bytes(m);
    default:
        return 0;
    }
}

void write_entity(const Message& m, RecordWriter& w) {
    w.put_u64(m.session);
    w.put_u64(m.entity);
    w.put_u64(m.generation);
    w.put_u64(m.tick);
    w.put_f32(m.pose.x);
    w.put_f32(m.pose.y);
    w.put_f32(m.pose.heading);
    w.put_u64(m.relocated);
}

void write_voice_frames(const Message& m, RecordWriter& w) {
    w.put_u8(static_cast<std::uint8_t>(m.voice_frames.size()));
    for (const std::string& frame : m.voice_frames) w.put_text(frame);
}

} // namespace

std::size_t body_size(const Message& m) {
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    return fixed_body_size(m.type) + variable_body_size(m);
}

RecordWriter write_body(const Message& m, RecordWriter w) noexcept {
    switch (static_cast<MessageType>(m.type)) {
    case MessageType::Hello:
        w.put_u64(m.protocol);
        w.put_u64(m.reserved);
        w.put_u64(m.revision);
        w.put_u64(m.capabilities);
        w.put_u64(m.echo);
        break;
    case MessageType::Welcome:
        w.put_u64(m.protocol);
        w.put_u64(m.revision);
        w.put_u64(m.world_epoch);
        w.put_u64(m.session);
        w.put_u64(m.player);
        w.put_u64(m.entity);
        w.put_u64(m.control);
        w.put_u64(m.tick_rate);
        w.put_u64(m.capabilities);
        w.put_u64(m.echo);
        break;
    case MessageType::Join:
    case MessageType::SessionActive:
    case MessageType::Leave:
        w.put_u64(m.session);
        break;
    case MessageType::EntityEnter:
    case MessageType::EntityUpdate:
        write_entity(m, w);
        break;
    case MessageType::BaselineEnd:
    case MessageType::BaselineAck:
        w.put_u64(m.session);
        w.put_u64(m.tick);
        break;
    case MessageType::ClientState:
        w.put_u64(m.session);
        w.put_u64(m.entity);
        w.put_u64(m.control);
        w.put_u64(m.sequence);
        w.put_u64(m.client_time_ms);
        w.put_f32(m.input.move_x);
        w.put_f32(m.input.move_y);
        w.put_f32(m.input.heading);
        break;
    case MessageType::EntityRetireA:
    case MessageType::EntityRetireB:
        w.put_u64(m.session);
        w.put_u64(m.entity);
        w.put_u64(m.generation);
        break;
    case MessageType::Reject:
        w.put_u64(m.reason);
        break;
    case MessageType::Login:
    case MessageType::Notice:
        w.put_u64(m.session);
        w.put_text(m.text);
        break;
    case MessageType::Command:
        w.put_u64(m.session);
        w.put_u64(m.request);
        w.put_text(m.text);
        break;
    case MessageType::Result:
        w.put_u64(m.session);
        w.put_u64(m.request);
        w.put_u64(m.failure);
        w.put_text(m.text);
        break;
    case MessageType::StatusQuery:
        w.put_u64(m.request);
        break;
    case MessageType::StatusReply:
        w.put_u64(m.request);
        w.put_u64(m.players);
        w.put_u64(m.capacity);
        w.put_text(m.text);
        break;
    case MessageType::VoiceCapture:
        w.put_u64(m.session);
        w.put_u32(static_cast<std::uint32_t>(m.sequence));
        w.put_u8(m.voice_flags);
        write_voice_frames(m, w);
        break;
    case MessageType::VoiceRelay:
        w.put_u64(m.session);
        w.put_u64(m.player);
        w.put_u64(m.entity);
        w.put_u32(static_cast<std::uint32_t>(m.sequence));
        w.put_u8(m.voice_flags);
        w.put_u16(m.voice_aux_a);
        w.put_u8(m.voice_aux_b);
        w.put_u16(m.voice_aux_c);
        write_voice_frames(m, w);
        break;
    case MessageType::VoiceState:
        w.put_u64(m.session);
        w.put_u64(m.player);
        w.put_u64(m.entity);
        w.put_u8(m.voice_flags);
        w.put_u16(m.voice_aux_c);
        break;
    case MessageType::ContentRequest:
        w.put_u64(m.session);
        w.put_u64(m.request);
        w.put_u32(m.content_offset);
        w.put_text(m.text);
        break;
    case MessageType::ContentChunk:
        w.put_u64(m.session);
        w.put_u64(m.request);
        w.put_u64(m.failure);
        w.put_u32(m.content_size);
        w.put_u32(m.content_offset);
        w.put_u32(static_cast<std::uint32_t>(m.content_data.size()));
        w.put_bytes(m.content_data);
        break;
    }
    return w;
}

void encode_body(const Message& m, std::string& out) {
    const std::size_t size = body_size(m);
    const std::size_t start = out.size();
    out.resize(start + size);
    write_body(m, RecordWriter(out.data() + start));
}

} // namespace ravo
