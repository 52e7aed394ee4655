#pragma once

#include <cstdint>

namespace ravo {

// The protocol both ends speak: protocol 1, revisions 1 and 2.
inline constexpr std::uint64_t protocol_id = 1;
inline constexpr std::uint64_t highest_revision = 2;

// The shared world frame needs at least this revision.
inline constexpr std::uint64_t shared_world_frame_revision = 2;

} // namespace ravo
