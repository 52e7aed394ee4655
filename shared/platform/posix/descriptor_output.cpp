/*
 * Hands the system's write to write_fully, which repeats it after short writes and EINTR.
 */
#include "shared/platform/descriptor_output.hpp"

#include <unistd.h>

namespace ravo {

bool write_to_descriptor(int fd, std::string_view bytes) noexcept {
    return write_fully([fd](const char* data, std::size_t size) { return ::write(fd, data, size); },
                       bytes);
}

} // namespace ravo
