#include "shared/net/framing.hpp"

#include <cstdint>
#include <stdexcept>

#include "shared/protocol/protocol_error.hpp"

namespace ravo::net {

std::string make_frame(std::string_view payload) {
    if (payload.empty() || payload.size() > max_payload_size) {
        throw std::runtime_error("invalid outgoing length");
    }
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(frame_prefix_size + payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<char>((length >> shift) & 0xffu));
    }
    frame.append(payload);
    return frame;
}

std::size_t cut_frames(std::string_view bytes, std::vector<std::string>& messages) {
    std::size_t offset = 0;
    while (bytes.size() - offset >= frame_prefix_size) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < frame_prefix_size; ++i) {
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]))
                      << (8 * i);
        }
        if (length == 0 || length > max_payload_size) {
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

} // namespace ravo::net
