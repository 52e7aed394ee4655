#include "shared/protocol/record.hpp"

#include "shared/protocol/body.hpp"
#include "shared/protocol/extensions/extension_rules.hpp"
#include "shared/protocol/extensions/extensions.hpp"
#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/message_reset.hpp"
#include "shared/protocol/wire/record_reader.hpp"
#include "shared/protocol/wire/record_writer.hpp"
#include "shared/protocol/usual_records.hpp"

namespace ravo {

namespace {

// The general decoder: fills `message`, which holds the defaults and its
// type, from any record. Kept out of line, so that the usual records' paths
// around it stay small.
[[gnu::noinline]] void decode_general(std::string_view record, Message& message) {
    RecordReader reader(record, 1);
    decode_body(message, reader);
    while (!reader.at_end()) {
        if (reader.remaining() < extension_rules::header_size) {
            raise_protocol_error("truncated extension");
        }
        const std::uint8_t tag = reader.read_u8();
        const std::size_t size = reader.read_u16();
        if (size > reader.remaining()) raise_protocol_error("invalid extension size");
        decode_extension(message, tag, size, reader);
    }
    check_extension_consistency(message);
}

// Fills `message`, which holds the defaults, from the record.
[[gnu::always_inline]] inline void decode_into(std::string_view record, Message& message) {
    if (record.empty() || record.size() > max_record_size) {
        raise_protocol_error("invalid record size");
    }
    message.type = static_cast<std::uint8_t>(record[0]);
    switch (static_cast<MessageType>(message.type)) {
    case MessageType::EntityEnter:
        if (usual_records::decode_entity<MessageType::EntityEnter>(record, message)) return;
        break;
    case MessageType::EntityUpdate:
        if (usual_records::decode_entity<MessageType::EntityUpdate>(record, message)) return;
        break;
    case MessageType::ClientState:
        if (usual_records::decode_client_state(record, message)) return;
        break;
    default:
        break;
    }
    decode_general(record, message);
}

// The general encoder. Every check runs before a byte is written, in the
// order of the record: the body's, then the extensions'. A failure leaves
// `out` untouched.
[[gnu::noinline]] void encode_general(const Message& message, std::string& out) {
    const std::size_t body = body_size(message);
    const std::size_t extensions = extensions_size(message);
    const std::size_t start = out.size();
    out.resize(start + 1 + body + extensions);
    RecordWriter writer(out.data() + start);
    writer.put_u8(message.type);
    writer = write_body(message, writer);
    write_extensions(message, writer);
}

// A usual record, or the general encoder for one outside the usual layout.
template <MessageType Type>
[[gnu::noinline]] void encode_usual_entity(const Message& message, std::string& out) {
    if (!usual_records::encode_entity<Type>(message, out)) encode_general(message, out);
}

[[gnu::noinline]] void encode_usual_client_state(const Message& message, std::string& out) {
    if (!usual_records::encode_client_state(message, out)) encode_general(message, out);
}

} // namespace

Message decode_record(std::string_view record) {
    Message message;
    decode_into(record, message);
    return message;
}

void decode_record(std::string_view record, Message& out) {
    reset_message(out);
    decode_into(record, out);
}

void encode_record(const Message& message, std::string& out) {
    // Each usual path in a function of its own, so that this dispatch saves
    // no registers and jumps straight to it.
    // The record sent most is tested first.
    if (message.type == message_type_id(MessageType::EntityUpdate)) {
        return encode_usual_entity<MessageType::EntityUpdate>(message, out);
    }
    switch (static_cast<MessageType>(message.type)) {
    case MessageType::EntityEnter: return encode_usual_entity<MessageType::EntityEnter>(message, out);
    case MessageType::ClientState: return encode_usual_client_state(message, out);
    default: return encode_general(message, out);
    }
}

bool decode_usual_entity(std::string_view record, EntityRecord& out) noexcept {
    if (record.empty()) return false;
    out.type = static_cast<std::uint8_t>(record[0]);
    switch (static_cast<MessageType>(out.type)) {
    case MessageType::EntityUpdate: return usual_records::decode_entity<MessageType::EntityUpdate>(record, out);
    case MessageType::EntityEnter: return usual_records::decode_entity<MessageType::EntityEnter>(record, out);
    default: return false;
    }
}

std::string encode_record(const Message& message) {
    std::string out;
    encode_record(message, out);
    return out;
}

} // namespace ravo
