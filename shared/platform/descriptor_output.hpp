#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "shared/platform/line_output.hpp"

namespace ravo {

// Writes all of `bytes` through `write_some(data, size)`, which behaves as
// the system's write: it returns how many bytes it took (perhaps fewer than
// asked, when a signal or a full pipe cut it short), or a negative count
// with errno set. A call interrupted by a signal (EINTR) is made again;
// false on any other failure, or when it takes nothing.
template <class WriteSome>
bool write_fully(WriteSome&& write_some, std::string_view bytes) noexcept {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const auto written = write_some(data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes all of `bytes` to the open descriptor `fd` unbuffered, so that a
// reader sees them as soon as the call returns. False when the system
// refused them (EPIPE once the reader is gone: the caller ignores SIGPIPE).
bool write_to_descriptor(int fd, std::string_view bytes) noexcept;

// Lines written straight to a descriptor the caller keeps open (standard
// output: 1), each visible to a reader when write returns.
class DescriptorOutput final : public LineOutput {
public:
    explicit DescriptorOutput(int fd) noexcept : fd_(fd) {}

    bool write(std::string_view lines) noexcept override { return write_to_descriptor(fd_, lines); }

private:
    int fd_;
};

} // namespace ravo
