#pragma once

// Whether io_uring can carry a loop here: a ring is opened with a provided
// buffer ring, and a multishot receive on a socket pair must deliver one
// byte and stay armed (kernels before 6.0 have the ring but not the
// receive; containers and seccomp profiles often refuse the ring itself).

#include <string>

namespace ravo::net {

// Why not, or "" when io_uring with multishot receives works. A build
// without liburing (no ravo_net_uring) gets the answer inline.
#if defined(RAVO_HAVE_URING)
std::string uring_refusal();
#else
inline std::string uring_refusal() { return "built without liburing"; }
#endif

}  // namespace ravo::net
