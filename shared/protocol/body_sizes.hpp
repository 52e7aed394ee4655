#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/protocol/body_fields.hpp"
#include "shared/protocol/wire/body_streams.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The fixed part of the body of a type: every field, counting the u16
// length of a text, the u8 count of voice frames and the u32 length of
// content data, but not the bytes they count.
template <MessageType Type>
inline constexpr std::size_t fixed_body_size_of = [] {
    struct Bytes {}; // counted by its place, never read
    BodyFixedSize counter;
    MessageWith<Bytes> m{};
    body_fields<Type>(counter, m);
    return counter.size;
}();

// The same, indexed by type id (0 for an unknown type). No body check looks
// at a field before its fixed part has been read, so a body shorter than
// this is simply truncated.
inline constexpr std::array<std::size_t, 25> fixed_body_sizes = [] {
    std::array<std::size_t, 25> sizes{};
    for (std::uint8_t type = 0; type < sizes.size(); ++type) {
        visit_body_type(type, [&]<MessageType Type>() { sizes[type] = fixed_body_size_of<Type>; });
    }
    return sizes;
}();

// The fixed body size of a type id; 0 for an unknown type.
constexpr std::size_t fixed_body_size(std::uint8_t type) noexcept {
    return type < fixed_body_sizes.size() ? fixed_body_sizes[type] : 0;
}

} // namespace ravo
