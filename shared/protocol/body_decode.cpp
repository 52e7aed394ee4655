#include "shared/protocol/body.hpp"

#include "shared/protocol/body_fields.hpp"
#include "shared/protocol/body_sizes.hpp"
#include "shared/protocol/wire/body_streams.hpp"

namespace ravo {

void decode_body(Message& m, RecordReader& r) {
    if (!is_known_message_type(m.type)) raise_protocol_error("unknown message type");
    // One check for the whole fixed part; only the variable part after it
    // checks its own bytes.
    if (r.remaining() < fixed_body_size(m.type)) raise_protocol_error("truncated record");
    BodyDecoder decoder(r);
    visit_body_type(m.type, [&]<MessageType Type>() { body_fields<Type>(decoder, m); });
}

} // namespace ravo
