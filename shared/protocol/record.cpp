#include "shared/protocol/record.hpp"

#include "shared/protocol/body.hpp"
#include "shared/protocol/extensions.hpp"
#include "shared/protocol/limits.hpp"
#include "shared/protocol/output_guard.hpp"
#include "shared/protocol/record_reader.hpp"
#include "shared/protocol/writers.hpp"

namespace ravo {

namespace {

// Tag (u8) and length (u16) in front of every extension value.
constexpr std::size_t extension_header_size = 3;

} // namespace

Message decode_record(std::string_view record) {
    if (record.empty() || record.size() > max_record_size) {
        raise_protocol_error("invalid record size");
    }
    Message message;
    message.type = static_cast<std::uint8_t>(record[0]);
    RecordReader reader(record, 1);
    decode_body(message, reader);
    while (!reader.at_end()) {
        if (reader.remaining() < extension_header_size) raise_protocol_error("truncated extension");
        const std::uint8_t tag = reader.read_u8();
        const std::size_t size = reader.read_u16();
        if (size > reader.remaining()) raise_protocol_error("invalid extension size");
        decode_extension(message, tag, size, reader);
    }
    check_extension_consistency(message);
    return message;
}

void encode_record(const Message& message, std::string& out) {
    OutputGuard guard(out);
    append_u8(out, message.type);
    encode_body(message, out);
    encode_extensions(message, out);
    guard.commit();
}

std::string encode_record(const Message& message) {
    std::string out;
    encode_record(message, out);
    return out;
}

} // namespace ravo
