/*
 * Translates between a Message and the bytes of its body, choosing the fields by message type.
 * Decoding and encoding are two switches over the same types, and nothing but matching order ties
 * them together: the wire carries no field names, so a field added, removed or moved in one must
 * change in the other too. The type is not part of the body: the caller sets it before decoding,
 * and encoding does not write it. Limits on outgoing voice frames, content hashes and blobs are
 * enforced here, with failures raised as protocol errors.
 */
#include "shared/protocol/body.hpp"

#include "shared/protocol/content_hash.hpp"
#include "shared/protocol/limits.hpp"
#include "shared/protocol/output_guard.hpp"
#include "shared/protocol/writers.hpp"

namespace ravo {

namespace {

// Shared by EntityEnter and EntityUpdate, whose bodies are identical. `relocated` comes after the
// pose, apart from the other integers, and encode_entity keeps the same order.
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

void encode_entity(const Message& m, std::string& out) {
    append_u64(out, m.session);
    append_u64(out, m.entity);
    append_u64(out, m.generation);
    append_u64(out, m.tick);
    append_f32(out, m.pose.x);
    append_f32(out, m.pose.y);
    append_f32(out, m.pose.heading);
    append_u64(out, m.relocated);
}

// An empty list passes only when voice_flags contains voice_flag_may_be_empty. That flag excuses a
// missing list, not an empty frame: each frame present must still hold at least one byte.
void check_voice_frames(const Message& m) {
    if (m.voice_frames.size() > max_voice_frames ||
        (m.voice_frames.empty() && (m.voice_flags & voice_flag_may_be_empty) == 0)) {
        raise_protocol_error("invalid voice frame count");
    }
    for (const std::string& frame : m.voice_frames) {
        if (frame.empty() || frame.size() > max_voice_frame_size) {
            raise_protocol_error("invalid voice frame size");
        }
    }
}

void encode_voice_frames(const Message& m, std::string& out) {
    // Checked before anything is narrowed, because the casts below would silently cut a count to 8
    // bits or a length to 16.
    check_voice_frames(m);
    // The count comes first, then each frame behind its own length. Frames of 40 and 60 bytes take
    // 1 + 2 + 40 + 2 + 60 = 105 bytes.
    append_u8(out, static_cast<std::uint8_t>(m.voice_frames.size()));
    for (const std::string& frame : m.voice_frames) {
        append_u16(out, static_cast<std::uint16_t>(frame.size()));
        out.append(frame);
    }
}

} // namespace

// Fills only the fields that belong to the type, so the others keep whatever the Message held
// before. Fields are stored as they are read: if a later read throws, the earlier ones have
// already changed.
void decode_body(Message& m, RecordReader& r) {
    // The switch has no default case, so without this test an unknown type would return normally
    // with nothing read.
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    switch (static_cast<MessageType>(m.type)) {
    case MessageType::Hello:
        m.protocol = r.read_u64();
        // Hello carries `reserved` between protocol and revision, while Welcome goes straight from
        // one to the other, so the two cases cannot share code.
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
        // Status messages carry no session. The request number is the only field that query and
        // reply have in common.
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
        // Voice sequence numbers are 32 bits wide on the wire, unlike the 64-bit one in
        // ClientState, though both end up in the same field.
        const std::uint32_t sequence = r.read_u32();
        m.voice_flags = r.read_u8();
        m.sequence = sequence;
        // The flags must be read before the frames, since they are passed along to the frame
        // reader.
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
        // `text` holds the content hash here, so this type needs no field of its own for it.
        m.text = r.read_content_hash();
        break;
    case MessageType::ContentChunk:
        m.session = r.read_u64();
        m.request = r.read_u64();
        m.failure = r.read_u64();
        m.content_size = r.read_u32();
        m.content_offset = r.read_u32();
        // The total size and the offset precede the data on the wire because the data reader is
        // given both.
        m.content_data = r.read_content_data(m.content_size, m.content_offset);
        break;
    }
}

// Appends to `out`, keeping what it already holds. The type is tested before the guard is set up,
// so an unknown type fails without touching the output.
void encode_body(const Message& m, std::string& out) {
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    // Covers every append below: an exception leaves this function before commit, and the partial
    // body is then dropped. This is what lets some checks come after fields are already written.
    OutputGuard guard(out);
    switch (static_cast<MessageType>(m.type)) {
    case MessageType::Hello:
        append_u64(out, m.protocol);
        append_u64(out, m.reserved);
        append_u64(out, m.revision);
        append_u64(out, m.capabilities);
        append_u64(out, m.echo);
        break;
    case MessageType::Welcome:
        append_u64(out, m.protocol);
        append_u64(out, m.revision);
        append_u64(out, m.world_epoch);
        append_u64(out, m.session);
        append_u64(out, m.player);
        append_u64(out, m.entity);
        append_u64(out, m.control);
        append_u64(out, m.tick_rate);
        append_u64(out, m.capabilities);
        append_u64(out, m.echo);
        break;
    case MessageType::Join:
    case MessageType::SessionActive:
    case MessageType::Leave:
        append_u64(out, m.session);
        break;
    case MessageType::EntityEnter:
    case MessageType::EntityUpdate:
        encode_entity(m, out);
        break;
    case MessageType::BaselineEnd:
    case MessageType::BaselineAck:
        append_u64(out, m.session);
        append_u64(out, m.tick);
        break;
    case MessageType::ClientState:
        append_u64(out, m.session);
        append_u64(out, m.entity);
        append_u64(out, m.control);
        append_u64(out, m.sequence);
        append_u64(out, m.client_time_ms);
        append_f32(out, m.input.move_x);
        append_f32(out, m.input.move_y);
        append_f32(out, m.input.heading);
        break;
    case MessageType::EntityRetireA:
    case MessageType::EntityRetireB:
        append_u64(out, m.session);
        append_u64(out, m.entity);
        append_u64(out, m.generation);
        break;
    case MessageType::Reject:
        append_u64(out, m.reason);
        break;
    case MessageType::Login:
    case MessageType::Notice:
        append_u64(out, m.session);
        append_text(out, m.text);
        break;
    case MessageType::Command:
        append_u64(out, m.session);
        append_u64(out, m.request);
        append_text(out, m.text);
        break;
    case MessageType::Result:
        append_u64(out, m.session);
        append_u64(out, m.request);
        append_u64(out, m.failure);
        append_text(out, m.text);
        break;
    case MessageType::StatusQuery:
        append_u64(out, m.request);
        break;
    case MessageType::StatusReply:
        append_u64(out, m.request);
        append_u64(out, m.players);
        append_u64(out, m.capacity);
        append_text(out, m.text);
        break;
    case MessageType::VoiceCapture:
        append_u64(out, m.session);
        // Only the low 32 bits are sent, so a sequence of 4,294,967,301 goes out as 5.
        append_u32(out, static_cast<std::uint32_t>(m.sequence));
        append_u8(out, m.voice_flags);
        // The frames are checked inside this call, after the session, sequence and flags have been
        // appended.
        encode_voice_frames(m, out);
        break;
    case MessageType::VoiceRelay:
        append_u64(out, m.session);
        append_u64(out, m.player);
        append_u64(out, m.entity);
        append_u32(out, static_cast<std::uint32_t>(m.sequence));
        append_u8(out, m.voice_flags);
        append_u16(out, m.voice_aux_a);
        append_u8(out, m.voice_aux_b);
        append_u16(out, m.voice_aux_c);
        encode_voice_frames(m, out);
        break;
    case MessageType::VoiceState:
        append_u64(out, m.session);
        append_u64(out, m.player);
        append_u64(out, m.entity);
        append_u8(out, m.voice_flags);
        append_u16(out, m.voice_aux_c);
        break;
    case MessageType::ContentRequest:
        append_u64(out, m.session);
        append_u64(out, m.request);
        append_u32(out, m.content_offset);
        append_text(out, m.text);
        // Tested after the append, so a text that append_text itself refuses is reported with that
        // error first.
        if (!is_content_hash(m.text)) raise_protocol_error("invalid content hash");
        break;
    case MessageType::ContentChunk:
        append_u64(out, m.session);
        append_u64(out, m.request);
        append_u64(out, m.failure);
        append_u32(out, m.content_size);
        append_u32(out, m.content_offset);
        // The piece must lie inside the whole content. With a size of 1000 and an offset of 900,
        // 100 bytes pass and 101 are refused; an offset equal to the size allows only empty data.
        // Size and offset are compared first so that the subtraction cannot go below zero.
        if (m.content_data.size() > max_blob_size || m.content_size < m.content_offset ||
            m.content_size - m.content_offset < m.content_data.size()) {
            raise_protocol_error("invalid blob size");
        }
        append_blob(out, m.content_data);
        break;
    }
    // Reached only when every field was written and every check passed. A new case must leave the
    // switch with break, since a return would skip this.
    guard.commit();
}

} // namespace ravo
