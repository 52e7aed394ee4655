#pragma once

#include <string>
#include <string_view>

namespace ravo::platform {

// Removes a file with the system's call (Windows: DeleteFile). A file that
// is already gone counts as removed; false when it could not be removed.
bool remove_file(const std::string& path);

// Creates the file `path`, which must not exist yet, writes `bytes` to it
// and makes them durable before closing it. POSIX: a link at `path` is not
// followed, and `owner_only` makes the file readable and writable by its
// owner alone (else by everyone, less the umask). Windows: the file takes
// the folder's access rules. False on any failure.
bool write_new_file(const std::string& path, std::string_view bytes, bool owner_only);

} // namespace ravo::platform
