/*
 * Collects event text in a fixed buffer and passes it to a newly created file whenever the buffer
 * is full, and once more on destruction. The first failed write is remembered for good: later text
 * is discarded and write returns false.
 */
#include "swarm/event_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shared/platform/descriptor_output.hpp"

namespace ravo::swarm {

namespace {

constexpr std::size_t buffer_bytes = 4096;

int create_file(const std::string& path) {
    // O_EXCL makes the call fail when the name exists, even as a dangling link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create the event file " + path + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

} // namespace

EventFile::EventFile(const std::string& path)
    : fd_(create_file(path)), area_(new char[buffer_bytes]) {}

EventFile::~EventFile() {
    drain();
    ::close(fd_);
}

bool EventFile::drain() noexcept {
    if (!failed_ && used_ > 0) {
        failed_ = !write_to_descriptor(fd_, std::string_view(area_.get(), used_));
    }
    // The buffer is emptied after a failure too, so write has room again and cannot loop forever.
    used_ = 0;
    return !failed_;
}

bool EventFile::write(std::string_view lines) noexcept {
    // Text longer than the free space is split: with 4000 bytes used, 200 new ones go in as 96, a
    // drain, then 104.
    while (!lines.empty()) {
        if (used_ == buffer_bytes && !drain()) {
            return false;
        }
        const std::size_t part = std::min(buffer_bytes - used_, lines.size());
        std::memcpy(area_.get() + used_, lines.data(), part);
        used_ += part;
        lines.remove_prefix(part);
    }
    // True means that no write has failed so far; the text may still be in the buffer.
    return !failed_;
}

} // namespace ravo::swarm
