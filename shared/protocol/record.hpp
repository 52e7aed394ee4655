#pragma once

#include <string>
#include <string_view>

#include "shared/protocol/entity_record.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// A record is the type byte, the body of that type and any number of
// tag-length-value extensions. A received record is 1 to 65536 bytes.

// Decodes one received record into a new message. Raises ProtocolError for
// anything the peer must not send; no partial message is ever returned.
// The record is neither modified nor kept.
Message decode_record(std::string_view record);

// Same, into a message the caller reuses from record to record: every field
// is first reset to its default, keeping the buffers of its byte strings and
// voice frames. When this raises, `out` holds a partly decoded record and must
// not be used (route nothing from it); the next successful call makes it
// whole again.
void decode_record(std::string_view record, Message& out);

// Decodes an EntityEnter or EntityUpdate of the usual layout (the body,
// then at most a spatial extension, a tag player, a player tag and, on an
// EntityUpdate, a jump, in that order) straight into `out`, with every check
// decode_record makes, and returns true: decode_record would then give a
// Message with these fields and every other at its default. Returns false
// for any other record, raising nothing (`out` then holds nothing to use):
// decode_record takes it, with its own result or error.
bool decode_usual_entity(std::string_view record, EntityRecord& out) noexcept;

// Encodes a message as one record, extensions in their fixed order.
// Raises ProtocolError for a message the receiver would refuse. Does not
// check the 65536-byte frame limit (the transport refuses longer payloads).
std::string encode_record(const Message& message);

// Same, appending to `out` so a caller can reuse one buffer. Every check
// runs before anything is written: on failure `out` is left unchanged.
void encode_record(const Message& message, std::string& out);

} // namespace ravo
