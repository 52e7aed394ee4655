#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::net {

// A frame is a 4-byte little-endian payload length N (1 to 65536) followed
// by the N payload bytes; frames follow each other with nothing between.
inline constexpr std::size_t frame_prefix_size = 4;
inline constexpr std::size_t max_payload_size = 65536;

// Raises std::runtime_error "invalid outgoing length" unless a payload of
// `size` bytes can be framed (1 to 65536).
void check_outgoing_length(std::size_t size);

// The frame of one payload. Raises std::runtime_error
// "invalid outgoing length" for an empty payload or one above 65536 bytes.
std::string make_frame(std::string_view payload);
// Same, written over `frame` (whose buffer is reused); `payload` must not
// lie inside `frame`. On failure `frame` is unchanged.
void make_frame(std::string_view payload, std::string& frame);

// Appends the payload of every complete frame at the start of `bytes` to
// `messages`, in order, and returns the number of bytes they took; an
// incomplete tail is left alone. Raises ProtocolError "invalid frame length"
// for a length prefix of 0 or above `limit` (at most 65536).
std::size_t cut_frames(std::string_view bytes, std::vector<std::string>& messages,
                       std::size_t limit = max_payload_size);
// Same, appending views into `bytes` instead of copies.
std::size_t cut_frames(std::string_view bytes, std::vector<std::string_view>& messages,
                       std::size_t limit = max_payload_size);

// The size of the frame that starts `bytes` (prefix included), or 0 when
// its prefix is not complete yet. The prefix is not checked.
std::size_t frame_size_at(std::string_view bytes);

} // namespace ravo::net
