/*
 * Writes a line to a hidden temporary file beside the target and then renames it over the path, so
 * that a reader finds either the old content or the whole new one. A failed step removes the
 * temporary file and raises std::runtime_error.
 */
#include "swarm/report/summary_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace ravo::swarm {

void write_summary_file(const std::string& path, const std::string& line) {
    write_result_file("summary file", path, line);
}

void write_result_file(const std::string& what, const std::string& path,
                       const std::string& line) {
    const std::filesystem::path target(path);
    // The temporary file shares the target's folder because rename works only within one file
    // system.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot write the " + what + " " + path + ": " +
                                 std::strerror(errno));
    }
    const char* data = line.data();
    std::size_t left = line.size();
    bool written = true;
    while (left > 0) {
        // write may take only part of the data, so the loop goes on with the rest.
        const ssize_t count = ::write(fd, data, left);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            written = false;
            break;
        }
        data += count;
        left -= static_cast<std::size_t>(count);
    }
    // mkstemp makes the file private; give it the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives mode 0644.
    written = ::fchmod(fd, 0666 & ~mask) == 0 && written;
    // close stands before the && so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, as std::remove may change errno.
        const int error_number = errno;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write the " + what + " " + path + ": " +
                                 std::strerror(error_number));
    }
}

} // namespace ravo::swarm
