/*
 * Turns length-prefixed fields into views or strings: each method reads a size or count with the
 * checked integer reads, tests it against its limits and the bytes left, and raises a protocol
 * error before taking the data. Texts, hashes and content data are returned as views into the
 * record, while voice frames are copied.
 */
#include "shared/protocol/wire/record_reader.hpp"

#include "shared/protocol/message/content_hash.hpp"
#include "shared/protocol/message/limits.hpp"

namespace ravo {

std::string_view RecordReader::read_text() {
    const std::size_t size = read_u16();
    if (size > max_text_size || size > remaining()) raise_protocol_error("invalid text size");
    return take(size);
}

std::string_view RecordReader::read_content_data(std::uint32_t content_size,
                                                 std::uint32_t content_offset) {
    const std::size_t size = read_u32();
    // The offset is compared first because the unsigned subtraction would wrap below zero. With
    // content_size 100 and offset 60, a size of 40 passes and 41 raises.
    if (size > max_blob_size || size > remaining() || content_size < content_offset ||
        content_size - content_offset < size) {
        raise_protocol_error("invalid blob size");
    }
    return take(size);
}

std::string_view RecordReader::read_content_hash() {
    const std::string_view hash = read_text();
    if (!is_content_hash(hash)) raise_protocol_error("invalid content hash");
    return hash;
}

void RecordReader::read_voice_frames(std::uint8_t voice_flags, std::vector<std::string>& frames) {
    const std::size_t count = read_u8();
    if (count > max_voice_frames || (count == 0 && (voice_flags & voice_flag_may_be_empty) == 0)) {
        raise_protocol_error("invalid voice frame count");
    }
    // An error in a later frame leaves the frames read before it in the vector.
    frames.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = read_u16();
        if (size == 0 || size > max_voice_frame_size || size > remaining()) {
            raise_protocol_error("invalid voice frame size");
        }
        frames.emplace_back(take(size));
    }
}

} // namespace ravo
