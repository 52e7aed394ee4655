#pragma once

#include <compare>
#include <cstdint>

namespace ravo {

// Names one marker or vehicle in the adapter's world: the world generation
// it was created in and a per-world serial starting at 1. The all-zero
// handle means "none". Ordered by world, then serial.
struct MarkerHandle {
    std::uint64_t world = 0;
    std::uint64_t serial = 0;

    friend auto operator<=>(const MarkerHandle&, const MarkerHandle&) = default;
};

} // namespace ravo
