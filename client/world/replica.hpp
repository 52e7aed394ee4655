#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/world/marker_handle.hpp"
#include "client/world/replica_samples.hpp"

namespace ravo {

// One remote entity: its marker and a short history of timed poses. A slot
// is two cache lines: what every update compares (tag, generation, jump
// tick, player, newest tick) fills the first; the ring's position and the
// rest lie in the second, read when a sample is appended or rendered.
struct alignas(64) Replica {
    static constexpr std::size_t max_samples = ReplicaSamples::capacity;

    std::string player_tag;
    std::uint64_t generation = 0;
    std::uint64_t last_jump_tick = 0;
    std::uint64_t player = 0;
    ReplicaSamples samples;  // oldest first, never empty; its newest tick first
    MarkerHandle handle{};
    ReplicaSample previous{};  // last sample consumed by render; zero = none

    // A fresh replica again; the ring keeps its storage and the tag its buffer.
    void reset() noexcept {
        player_tag.clear();
        generation = 0;
        last_jump_tick = 0;
        player = 0;
        samples.clear();
        handle = MarkerHandle{};
        previous = ReplicaSample{};
    }
};

static_assert(sizeof(Replica) == 128, "a replica's slot is two cache lines");

} // namespace ravo
