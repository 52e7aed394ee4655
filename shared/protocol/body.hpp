#pragma once

#include <string>

#include "shared/protocol/message.hpp"
#include "shared/protocol/record_reader.hpp"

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

// Appends the body of the message's type in wire order. Raises
// ProtocolError "unknown message type" before writing anything when the type
// is 0 or above 24. On failure `out` is left as it was before the call.
void encode_body(const Message& message, std::string& out);

} // namespace ravo
