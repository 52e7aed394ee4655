#pragma once

// How a loop waits, reads and writes: through io_uring, through epoll, or
// "auto" (io_uring where the kernel allows it, else epoll). The programs'
// --io options all take these three words.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ravo::net {

enum class IoChoice : std::uint8_t { automatic, uring, epoll };

// The choice "auto", "uring" or "epoll" names; nothing for another word.
inline std::optional<IoChoice> io_choice_named(std::string_view word) {
    if (word == "auto") return IoChoice::automatic;
    if (word == "uring") return IoChoice::uring;
    if (word == "epoll") return IoChoice::epoll;
    return std::nullopt;
}

}  // namespace ravo::net
