/*
 * Turns an error number into an exception: 111 becomes "socket error 111".
 */
#include <stdexcept>
#include <string>

#include "shared/platform/sockets.hpp"

namespace ravo::platform {

void throw_socket_error(int error_number) {
    throw std::runtime_error("socket error " + std::to_string(error_number));
}

} // namespace ravo::platform
