#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace ravo::server {

// A hash index of the positions of a table that is built once and then only
// read (the accounts and tokens): one array of 32-bit slots, open addressing
// with linear probing, at most two thirds full. The keys stay in the table; the
// caller hashes a key and says whether the key at a position is the one
// sought. Six to twelve bytes per entry, and no allocation per entry.
class FlatIndex {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    FlatIndex() = default;
    // Room for `count` positions.
    explicit FlatIndex(std::size_t count)
        : slots_(std::bit_ceil(std::max<std::size_t>(8, count + count / 2 + 1)), none),
          mask_(slots_.size() - 1) {}

    // The position whose key `is_key(position)` says is the one of `hash`,
    // or none.
    template <typename IsKey>
    std::uint32_t find(std::uint64_t hash, IsKey is_key) const {
        if (slots_.empty()) {
            return none;
        }
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const std::uint32_t position = slots_[slot];
            if (position == none || is_key(position)) {
                return position;
            }
        }
    }

    // Adds `position` unless a position with the same key is there already;
    // returns the one found there, or none when added. At most the count
    // given at construction are added.
    template <typename IsKey>
    std::uint32_t insert(std::uint64_t hash, std::uint32_t position, IsKey is_key) {
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const std::uint32_t held = slots_[slot];
            if (held == none) {
                slots_[slot] = position;
                return none;
            }
            if (is_key(held)) {
                return held;
            }
        }
    }

private:
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace ravo::server
