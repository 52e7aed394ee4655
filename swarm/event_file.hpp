#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace ravo::swarm {

// A new file for one session's events, created only where nothing exists:
// no file is truncated and no symbolic link planted in its place is
// followed. Its stream buffers lines and writes them in batches, and once
// more when the file is destroyed; a write that fails drops what follows.
class EventFile {
public:
    // Raises std::runtime_error "cannot create the event file PATH: REASON".
    explicit EventFile(const std::string& path);
    ~EventFile();
    EventFile(const EventFile&) = delete;
    EventFile& operator=(const EventFile&) = delete;

    std::ostream& stream() noexcept { return stream_; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

    private:
        bool drain();

        int fd_;
        bool failed_ = false;
        std::unique_ptr<char[]> area_;
    };

    Buffer buffer_;
    std::ostream stream_;
};

} // namespace ravo::swarm
