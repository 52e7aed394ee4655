#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "shared/protocol/message/message.hpp"

namespace ravo {

// Sets every field of `m` to its default, as in a default-constructed
// Message, but keeps the buffers of its byte strings and of its voice frame
// list, so that a message reused for one record after another does not
// allocate again.
inline void reset_message(Message& m) noexcept {
    // The fixed-size fields are copied from a default-constructed set by a
    // call to memcpy: inline (the size known), the compiler would clear them
    // with a string instruction that is slow to start. (No tail padding of
    // the base is reused: see the size check below.)
    static constexpr MessageScalars defaults{};
    std::size_t size = sizeof defaults;
#if defined(__GNUC__)
    __asm__("" : "+r"(size));
#endif
    std::memcpy(static_cast<MessageScalars*>(&m), &defaults, size);
    m.text.clear();
    m.player_tag.clear();
    m.compatibility.clear();
    m.voice_frames.clear();
    m.content_data.clear();
    static_assert(sizeof(Message) == sizeof(MessageScalars) + 4 * sizeof(std::string) +
                                         sizeof(std::vector<std::string>),
                  "a byte string added to Message is also emptied here");
}

} // namespace ravo
