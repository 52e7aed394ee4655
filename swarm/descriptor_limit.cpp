/*
 * Compares the descriptor limits of the process with what a run needs, and raises the soft limit
 * only as far as needed. With a soft limit of 1024 and a hard one of 4096, a need of 3000 sets the
 * soft limit to 3000, and a need of 5000 throws.
 */
#include "swarm/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace ravo::swarm {

void ensure_descriptors(std::uint64_t needed, std::uint64_t sessions) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw std::runtime_error("cannot read the file descriptor limit: error " +
                                 std::to_string(errno));
    }
    // RLIM_INFINITY is a marker, not a count, so it is tested apart from the comparison.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) {
        return;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        throw std::runtime_error(
            "too few file descriptors: " + std::to_string(sessions) + " sessions need " +
            std::to_string(needed) + ", the hard limit is " + std::to_string(limit.rlim_max) +
            " (raise it, for example with ulimit -Hn, or run fewer sessions per process "
            "with --segment)");
    }
    // rlim_max goes back as it was read, because raising a hard limit takes privileges.
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw std::runtime_error("cannot raise the file descriptor limit to " +
                                 std::to_string(needed) + ": error " + std::to_string(errno));
    }
}

} // namespace ravo::swarm
