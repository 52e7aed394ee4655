#include "shared/tls/tls_file.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "shared/platform/files.hpp"

namespace ravo::tls {

std::optional<std::string> read_up_to_limit(const std::string& path) {
    const platform::ReadFile file(platform::open_for_reading(path));
    if (!file) {
        return std::nullopt;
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
                return std::nullopt;
            }
            break;
        }
    }
    return content;
}

std::string read_tls_file(const std::string& path) {
    std::optional<std::string> content = read_up_to_limit(path);
    if (!content) {
        throw std::runtime_error("TLS: cannot read " + path);
    }
    if (content->size() > max_tls_file_size) {
        throw std::runtime_error("TLS: " + path + " is too large");
    }
    return std::move(*content);
}

std::string write_temporary(const std::string& path, std::string_view bytes, bool owner_only) {
    const std::string temporary = path + ".tmp";
    // A temporary file left behind by an earlier run is removed, never reused:
    // reopening it would keep whatever permissions and links it has. The new
    // one is created fresh; links are not followed.
    if (!platform::remove_file(temporary) || !platform::write_new_file(temporary, bytes, owner_only)) {
        throw std::runtime_error("TLS: cannot write " + path);
    }
    return temporary;
}

void rename_temporary(const std::string& temporary, const std::string& path) {
    std::filesystem::rename(temporary, path);
}

void sync_directory(const std::string& directory) {
    const std::string name = directory.empty() ? std::string(".") : directory;
    if (!platform::sync_directory(name)) {
        throw std::runtime_error("TLS: cannot sync " + name);
    }
}

void write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) {
    rename_temporary(write_temporary(path, bytes, owner_only), path);
    sync_directory(std::filesystem::path(path).parent_path().string());
}

} // namespace ravo::tls
