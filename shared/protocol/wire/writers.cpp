/*
 * Appends length-prefixed texts and blobs to a string, checking the size before the first byte is
 * written, so that an oversized input adds no stray length and the narrowing casts lose nothing.
 */
#include "shared/protocol/wire/writers.hpp"

#include "shared/protocol/message/limits.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo {

void append_text(std::string& out, std::string_view text) {
    if (text.size() > max_text_size) raise_protocol_error("text too long");
    append_u16(out, static_cast<std::uint16_t>(text.size()));
    out.append(text);
}

void append_blob(std::string& out, std::string_view blob) {
    if (blob.size() > max_blob_size) raise_protocol_error("invalid blob size");
    append_u32(out, static_cast<std::uint32_t>(blob.size()));
    out.append(blob);
}

} // namespace ravo
