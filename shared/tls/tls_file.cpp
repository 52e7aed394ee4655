#include "shared/tls/tls_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo::tls {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string read_tls_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw std::runtime_error("TLS: cannot read " + path);
    }
    std::string content;
    char chunk[4096];
    // Reading stops one byte past the limit: that is enough to know the file
    // is too large, and keeps memory bounded for endless files.
    while (content.size() <= max_tls_file_size) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        content.append(chunk, got);
        if (got < sizeof chunk) {
            if (std::ferror(file.get())) {
                throw std::runtime_error("TLS: cannot read " + path);
            }
            break;
        }
    }
    if (content.size() > max_tls_file_size) {
        throw std::runtime_error("TLS: " + path + " is too large");
    }
    return content;
}

std::string write_temporary(const std::string& path, std::string_view bytes, bool owner_only) {
    const std::string temporary = path + ".tmp";
    // A temporary file left behind by an earlier run is removed, never reused:
    // reopening it would keep whatever permissions and links it has. The new
    // one is created fresh; links are not followed.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("TLS: cannot write " + path);
    }
    const mode_t mode = owner_only ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("TLS: cannot write " + path);
    }
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        throw std::runtime_error("TLS: cannot write " + path);
    }
    return temporary;
}

void rename_temporary(const std::string& temporary, const std::string& path) {
    std::filesystem::rename(temporary, path);
}

void sync_directory(const std::string& directory) {
    const std::string name = directory.empty() ? std::string(".") : directory;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        throw std::runtime_error("TLS: cannot sync " + name);
    }
}

void write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) {
    rename_temporary(write_temporary(path, bytes, owner_only), path);
    sync_directory(std::filesystem::path(path).parent_path().string());
}

} // namespace ravo::tls
