/*
 * Carries out the file operations with POSIX calls and reports failure as null or false, without
 * the error number. For a new file to survive a crash, its name must be durable too: call
 * sync_directory on its folder after write_new_file.
 */
#include "shared/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ravo::platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Goes on after a short write: if 4 of 10 bytes were taken, the next call offers the other
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::filesystem::path file_path(const std::string& name) {
    return std::filesystem::path(name);
}

std::FILE* open_for_reading(const std::string& name) {
    return std::fopen(name.c_str(), "rb");
}

bool remove_file(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    // remove returns false for a missing file without setting `error`, so the error is tested and
    // not the result.
    return !error;
}

bool write_new_file(const std::string& path, std::string_view bytes, bool owner_only) {
    const mode_t mode = owner_only ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    // O_EXCL makes the call fail when the name is taken, so an existing file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Closed even after a failed write, so that the descriptor does not leak; a failed close
    // counts as a failure too.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool sync_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return synced;
}

bool make_private_directory(const std::string& path) {
    // A directory that already exists gives false as well.
    return ::mkdir(path.c_str(), S_IRWXU) == 0;
}

} // namespace ravo::platform
