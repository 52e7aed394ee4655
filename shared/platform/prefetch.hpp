#pragma once

#include <cstddef>
#include <cstdint>

namespace ravo {

// Asks the cache for every line of [data, data + size) ahead of its use. A
// hint only: it reads nothing, never faults, and does nothing where the
// compiler has no prefetch.
inline void prefetch_bytes(const void* data, std::size_t size) noexcept {
#if defined(__GNUC__)
    constexpr std::uintptr_t line = 64;
    const auto first = reinterpret_cast<std::uintptr_t>(data) & ~(line - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    for (std::uintptr_t at = first; at < end; at += line) {
        __builtin_prefetch(reinterpret_cast<const void*>(at));
    }
#else
    (void)data;
    (void)size;
#endif
}

// The lines of one object.
template <typename T>
inline void prefetch_object(const T* object) noexcept {
    prefetch_bytes(object, sizeof(T));
}

} // namespace ravo
