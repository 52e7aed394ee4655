#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::server {

// Capability bits offered in a Hello and granted in a Welcome.
namespace capability {
inline constexpr std::uint64_t marker = 0x1;
inline constexpr std::uint64_t gameplay = 0x2;
inline constexpr std::uint64_t shared_world_frame = 0x4;
inline constexpr std::uint64_t player_tags = 0x8;
inline constexpr std::uint64_t jumps = 0x10;
inline constexpr std::uint64_t world_readiness = 0x20;
inline constexpr std::uint64_t vehicles = 0x40;
inline constexpr std::uint64_t verified_spawn = 0x80;
inline constexpr std::uint64_t voice = 0x100;
inline constexpr std::uint64_t content = 0x200;
inline constexpr std::uint64_t account_login = 0x400;
inline constexpr std::uint64_t all_known = 0x7FF;
} // namespace capability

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
