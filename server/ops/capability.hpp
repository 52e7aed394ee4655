#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/protocol/message/capability.hpp"

namespace ravo::server {

// The name of one capability bit as used in --require and in the "missing="
// detail of a rejection ("marker", "gameplay", "shared-world", "player-tags",
// "jumps", "world-readiness", "vehicles", "verified-spawn", "voice",
// "content", "account-login"); empty for an unknown bit.
std::string_view capability_name(std::uint64_t bit);

// Parses a comma-separated list of capability names into bits. Raises
// std::runtime_error "unknown capability: NAME" for a name it does not know,
// "empty capability name" for an empty item.
std::uint64_t parse_capability_list(std::string_view text);

// The names of the set bits in ascending bit order, joined by ",".
std::string capability_list(std::uint64_t bits);

} // namespace ravo::server
