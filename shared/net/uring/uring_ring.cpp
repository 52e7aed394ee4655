/*
 * Sizes and opens io_uring instances, trying the richest set of setup flags first and stepping
 * down when the kernel rejects it.
 */
#include "shared/net/uring/uring_ring.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ravo::net {

std::uint32_t power_of_two_at_least(std::uint64_t n, std::uint32_t most) {
    // The cap wins over `n`: n = 100 with most = 64 stops at 64, while n = 0 or 1 gives 1.
    std::uint64_t p = 1;
    while (p < n && p < most) p <<= 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(p, most));
}

int open_uring(io_uring& ring, std::uint32_t submissions, std::uint32_t completions) {
    const unsigned flag_sets[] = {
        IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL,
        IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SUBMIT_ALL,
        0,
    };
    int result = -EINVAL;
    for (const unsigned flags : flag_sets) {
        // Filled afresh for each try, because the call also writes its results into it.
        io_uring_params params{};
        params.flags = flags | IORING_SETUP_CQSIZE;
        params.cq_entries = completions;
        result = ::io_uring_queue_init_params(submissions, &ring, &params);
        // Only EINVAL, the answer to flags the kernel does not know, leads to the next set;
        // success or another error ends the search.
        if (result != -EINVAL) return result;
    }
    return result;
}

std::string uring_failure(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace ravo::net
