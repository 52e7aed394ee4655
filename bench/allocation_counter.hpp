#pragma once

// Counts calls of the global operator new, so that a benchmark can show that
// its measured loop does not allocate. It replaces the global allocation
// functions: include it in exactly one source file of a benchmark program.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ravo::bench {

inline std::atomic<std::uint64_t> allocations{0};

} // namespace ravo::bench

// Kept out of line so that the compiler does not pair an inlined malloc with
// a free; g++ still cannot see that the pair matches and would warn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
[[gnu::noinline]] void* operator new(std::size_t size) {
    ravo::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
