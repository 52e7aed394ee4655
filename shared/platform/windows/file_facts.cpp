/*
 * Answers questions about a path and the current user through Windows calls, reporting failure as
 * an empty result instead of an error.
 */
#include "shared/platform/file_facts.hpp"

#include <windows.h>

namespace ravo::platform {

std::optional<FileFacts> file_facts(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    FileFacts facts;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.kind = FileKind::directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        facts.kind = FileKind::character_device;
    } else {
        facts.kind = FileKind::regular;
    }
    return facts;
}

// The buffer holds the longest Windows user name, 256 characters, and its terminator. A failed
// query gives an empty string.
std::string user_name() {
    char name[257] = {};
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) != 0 ? std::string(name) : std::string();
}

} // namespace ravo::platform
