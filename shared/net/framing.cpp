/*
 * Turns payloads into length-prefixed frames and cuts received bytes back into payloads. Both
 * cut_frames overloads run one template and differ only in what emplace_back builds: a copied
 * string or a view into the input. Cutting keeps no state between calls, so the caller drops the
 * returned number of bytes and presents the incomplete tail again once more bytes follow it.
 */
#include "shared/net/framing.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "shared/protocol/message/protocol_error.hpp"

namespace ravo::net {

std::string make_frame(std::string_view payload) {
    std::string frame;
    make_frame(payload, frame);
    return frame;
}

void check_outgoing_length(std::size_t size) {
    if (size == 0 || size > max_payload_size) {
        throw std::runtime_error("invalid outgoing length");
    }
}

void make_frame(std::string_view payload, std::string& frame) {
    check_outgoing_length(payload.size());
    // The check above has bounded the size to 65536, so the cast loses nothing.
    auto length = static_cast<std::uint32_t>(payload.size());
    frame.resize(frame_prefix_size + payload.size());
    // Low byte first whatever the host's byte order: a length of 300 (0x12C) is written as 2C 01
    // 00 00.
    for (std::size_t i = 0; i < frame_prefix_size; ++i) {
        frame[i] = static_cast<char>((length >> (8 * i)) & 0xffu);
    }
    std::memcpy(frame.data() + frame_prefix_size, payload.data(), payload.size());
}

std::size_t frame_size_at(std::string_view bytes) {
    if (bytes.size() < frame_prefix_size) {
        return 0;
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < frame_prefix_size; ++i) {
        // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended over
        // the higher bits.
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return frame_prefix_size + length;
}

namespace {

// The payloads of the complete frames at the start of `bytes`, in order, as
// copies or as views, depending on `Messages`.
template <typename Messages>
std::size_t cut_frames_into(std::string_view bytes, Messages& messages, std::size_t limit) {
    std::size_t offset = 0;
    // offset never passes bytes.size(), so these unsigned subtractions cannot wrap.
    while (bytes.size() - offset >= frame_prefix_size) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < frame_prefix_size; ++i) {
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]))
                      << (8 * i);
        }
        // Tested before the payload is complete, so a bad prefix raises as soon as its 4 bytes are
        // there; payloads cut earlier in the call stay in `messages`.
        if (length == 0 || length > limit || length > max_payload_size) {
            throw ProtocolError("invalid frame length");
        }
        if (bytes.size() - offset - frame_prefix_size < length) {
            break;
        }
        messages.emplace_back(bytes.substr(offset + frame_prefix_size, length));
        offset += frame_prefix_size + length;
    }
    return offset;
}

} // namespace

std::size_t cut_frames(std::string_view bytes, std::vector<std::string>& messages, std::size_t limit) {
    return cut_frames_into(bytes, messages, limit);
}

std::size_t cut_frames(std::string_view bytes, std::vector<std::string_view>& messages,
                       std::size_t limit) {
    return cut_frames_into(bytes, messages, limit);
}

} // namespace ravo::net
