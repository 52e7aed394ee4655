/*
 * Sizes a message body and then writes it, both through the same body_fields layout, so the byte
 * count and the bytes written follow one field order.
 */
#include "shared/protocol/body.hpp"

#include "shared/protocol/body_fields.hpp"
#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/wire/body_streams.hpp"

namespace ravo {

std::size_t body_size(const Message& m) {
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    BodyVariableSize variable;
    visit_body_type(m.type, [&]<MessageType Type>() { body_fields<Type>(variable, m); });
    return fixed_body_size(m.type) + variable.size;
}

RecordWriter write_body(const Message& m, RecordWriter w) noexcept {
    BodyEncoder encoder(w);
    visit_body_type(m.type, [&]<MessageType Type>() { body_fields<Type>(encoder, m); });
    return w;
}

void encode_body(const Message& m, std::string& out) {
    const std::size_t size = body_size(m);
    const std::size_t start = out.size();
    out.resize(start + size);
    // Relies on body_size having checked the type; with 10 bytes already in `out`, a 40-byte Hello
    // lands at offset 10.
    write_body(m, RecordWriter(out.data() + start));
}

} // namespace ravo
