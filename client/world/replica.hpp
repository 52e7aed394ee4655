#pragma once

#include <cstdint>
#include <string>

#include "client/world/marker_handle.hpp"
#include "client/world/replica_samples.hpp"

namespace ravo {

// One remote entity: its marker and a short history of timed poses. The
// fields an update compares come first; the slot is one cache line pair.
struct alignas(64) Replica {
    static constexpr std::size_t max_samples = ReplicaSamples::capacity;

    std::uint64_t generation = 0;
    ReplicaSamples samples;  // oldest first, never empty
    std::uint64_t last_jump_tick = 0;
    std::uint64_t player = 0;
    std::string player_tag;
    MarkerHandle handle{};
    ReplicaSample previous{};  // last sample consumed by render; zero = none

    // A fresh replica again; the ring keeps its storage and the tag its buffer.
    void reset() noexcept {
        generation = 0;
        samples.clear();
        last_jump_tick = 0;
        player = 0;
        player_tag.clear();
        handle = MarkerHandle{};
        previous = ReplicaSample{};
    }
};

} // namespace ravo
