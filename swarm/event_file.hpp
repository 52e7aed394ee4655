#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shared/platform/line_output.hpp"

namespace ravo::swarm {

// A new file for one session's events, created only where nothing exists:
// no file is truncated and no symbolic link planted in its place is
// followed. Lines are buffered and written in batches, and once more when
// the file is destroyed; a write that fails drops what follows.
class EventFile final : public LineOutput {
public:
    // Raises std::runtime_error "cannot create the event file PATH: REASON".
    explicit EventFile(const std::string& path);
    ~EventFile();
    EventFile(const EventFile&) = delete;
    EventFile& operator=(const EventFile&) = delete;

    // Where the session's event sink writes.
    LineOutput& stream() noexcept { return *this; }

    bool write(std::string_view lines) noexcept override;

private:
    bool drain() noexcept;

    int fd_;
    bool failed_ = false;
    std::unique_ptr<char[]> area_;
    std::size_t used_ = 0;
};

} // namespace ravo::swarm
