#pragma once

#include <cstddef>
#include <string>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/wire/record_reader.hpp"
#include "shared/protocol/wire/record_writer.hpp"

namespace ravo {

// True for the ids 1 to 24.
inline constexpr bool is_known_message_type(std::uint8_t type) noexcept {
    return type >= 1 && type <= 24;
}

// Reads the body of the type already stored in `message.type`, field by
// field in wire order, and leaves the reader just after the body.
// Raises ProtocolError "unknown message type" before reading anything when
// the type is 0 or above 24.
void decode_body(Message& message, RecordReader& reader);

// Checks everything the body encoding of the message's type refuses, in wire
// order, and returns the body's exact size in bytes. Raises ProtocolError
// "unknown message type" first when the type is 0 or above 24, then the
// text, voice frame, content hash and blob messages.
std::size_t body_size(const Message& message);

// Writes the body of the message's type in wire order and returns the
// cursor after it. Only for a message that body_size accepted, into exactly
// body_size bytes. (The cursor travels by value so that it stays in a
// register: the bytes it writes could otherwise alias it.)
RecordWriter write_body(const Message& message, RecordWriter writer) noexcept;

// Appends the body of the message's type in wire order (body_size, then
// write_body). On failure `out` is left as it was before the call.
void encode_body(const Message& message, std::string& out);

} // namespace ravo
