/*
 * Opens, creates and removes files by UTF-8 name, converting each name to UTF-16 for the wide
 * Windows calls.
 */
#include "shared/platform/files.hpp"

#include <windows.h>

#include "shared/platform/windows/utf16.hpp"

namespace ravo::platform {

std::filesystem::path file_path(const std::string& name) {
    return std::filesystem::path(utf16_from_utf8(name));
}

std::FILE* open_for_reading(const std::string& name) {
    return ::_wfopen(utf16_from_utf8(name).c_str(), L"rb");
}

// A file that is already missing counts as removed, so a repeated call succeeds.
bool remove_file(const std::string& path) {
    if (DeleteFileW(utf16_from_utf8(path).c_str()) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// CREATE_NEW makes an existing file an error, so nothing is overwritten. Empty input creates an
// empty file.
bool write_new_file(const std::string& path, std::string_view bytes, bool /*owner_only*/) {
    HANDLE file = CreateFileW(utf16_from_utf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = true;
    while (written && !bytes.empty()) {
        // WriteFile takes a 32-bit count, so 3 GiB goes out as three 1 GiB pieces.
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD taken = 0;
        written = WriteFile(file, bytes.data(), chunk, &taken, nullptr) != 0;
        bytes.remove_prefix(taken);
    }
    written = written && FlushFileBuffers(file) != 0;
    // Closed on its own line so that a failed write still releases the handle.
    const bool closed = CloseHandle(file) != 0;
    return written && closed;
}

bool sync_directory(const std::string&) {
    return true;  // NTFS keeps a rename's directory entry with its file
}

bool make_private_directory(const std::string& path) {
    return ::CreateDirectoryW(utf16_from_utf8(path).c_str(), nullptr) != 0;
}

} // namespace ravo::platform
