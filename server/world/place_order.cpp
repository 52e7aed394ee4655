#include "server/world/place_order.hpp"

#include <cmath>

namespace ravo::server {
namespace {

// The cell column (or row) of a coordinate within the world's limits.
std::uint32_t cell_of(float v) {
    const float clamped = std::clamp(v, -World::world_limit, World::world_limit);
    return static_cast<std::uint32_t>(std::floor((clamped + World::world_limit) / PlaceOrder::cell_size));
}

// Spreads the low 32 bits of v over the even bits of the result.
std::uint64_t spread_bits(std::uint64_t v) {
    v &= 0xFFFFFFFFull;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

} // namespace

std::uint64_t PlaceOrder::key(float x, float y) {
    // One above the interleaved cells, so that no place has the key 0.
    return (spread_bits(cell_of(x)) | (spread_bits(cell_of(y)) << 1)) + 1;
}

} // namespace ravo::server
