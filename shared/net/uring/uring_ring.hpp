#pragma once

// Opening an io_uring the way every loop of this project wants one: a
// single issuer with deferred task work (one wakeup per wait, not one per
// arrival) where the kernel has them, cooperative task work on kernels
// without, and a plain ring on the oldest. Built only where liburing is
// (RAVO_HAVE_URING); a kernel or container may still refuse io_uring at run
// time, and every user keeps an epoll path for that.

#include <liburing.h>

#include <cstdint>
#include <string>

namespace ravo::net {

// The kernel's largest rings.
inline constexpr std::uint32_t uring_max_submissions = 32768;
inline constexpr std::uint32_t uring_max_completions = 65536;

// The smallest power of two not below `n`, at most `most` (a power of two).
std::uint32_t power_of_two_at_least(std::uint64_t n, std::uint32_t most);

// Opens `ring` with `submissions` entries and room for `completions`,
// stepping down through the flag sets above. Returns 0 or a negative errno.
int open_uring(io_uring& ring, std::uint32_t submissions, std::uint32_t completions);

// "WHAT: strerror(error)".
std::string uring_failure(const char* what, int error);

}  // namespace ravo::net
