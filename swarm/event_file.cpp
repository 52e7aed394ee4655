#include "swarm/event_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ravo::swarm {

namespace {

constexpr std::size_t buffer_bytes = 4096;

int create_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create the event file " + path + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

} // namespace

EventFile::EventFile(const std::string& path) : buffer_(create_file(path)), stream_(&buffer_) {}

EventFile::~EventFile() {
    stream_.flush();
}

EventFile::Buffer::Buffer(int fd) : fd_(fd), area_(new char[buffer_bytes]) {
    setp(area_.get(), area_.get() + buffer_bytes);
}

EventFile::Buffer::~Buffer() {
    drain();
    ::close(fd_);
}

bool EventFile::Buffer::drain() {
    const char* data = pbase();
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    while (size > 0 && !failed_) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed_ = true;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    setp(area_.get(), area_.get() + buffer_bytes);
    return !failed_;
}

EventFile::Buffer::int_type EventFile::Buffer::overflow(int_type c) {
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize EventFile::Buffer::xsputn(const char* data, std::streamsize size) {
    std::streamsize done = 0;
    while (done < size) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!drain()) {
                return done;
            }
            room = epptr() - pptr();
        }
        const std::streamsize part = std::min(room, size - done);
        std::memcpy(pptr(), data + done, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        done += part;
    }
    return done;
}

int EventFile::Buffer::sync() {
    return drain() ? 0 : -1;
}

} // namespace ravo::swarm
