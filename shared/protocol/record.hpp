#pragma once

#include <string>
#include <string_view>

#include "shared/protocol/message.hpp"

namespace ravo {

// A record is the type byte, the body of that type and any number of
// tag-length-value extensions. A received record is 1 to 65536 bytes.

// Decodes one received record into a new message. Raises ProtocolError for
// anything the peer must not send; no partial message is ever returned.
// The record is neither modified nor kept.
Message decode_record(std::string_view record);

// Encodes a message as one record, extensions in their fixed order.
// Raises ProtocolError for a message the receiver would refuse. Does not
// check the 65536-byte frame limit (the transport refuses longer payloads).
std::string encode_record(const Message& message);

// Same, appending to `out` so a caller can reuse one buffer. On failure
// `out` is restored to its length before the call.
void encode_record(const Message& message, std::string& out);

} // namespace ravo
