#include "shared/platform/descriptor_output.hpp"

#include <io.h>

#include <climits>

namespace ravo {

// The C runtime's descriptors; standard output is in binary mode
// (use_binary_standard_streams), so the bytes pass unchanged.
bool write_to_descriptor(int fd, std::string_view bytes) noexcept {
    return write_fully(
        [fd](const char* data, std::size_t size) {
            const unsigned part = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
            return _write(fd, data, part);
        },
        bytes);
}

} // namespace ravo
