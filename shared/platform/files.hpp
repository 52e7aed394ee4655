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
// owner alone (else readable by everyone and writable by its owner alone,
// less the umask). Windows: the file takes the folder's access rules.
// False on any failure.
bool write_new_file(const std::string& path, std::string_view bytes, bool owner_only);

// Makes the entries of a directory durable (POSIX: fsync of the directory;
// Windows: nothing to do). False when it cannot be opened or synced.
bool sync_directory(const std::string& path);

// Creates the directory `path` (its parent must exist) for its owner alone
// (POSIX: mode 0700; Windows: the parent folder's access rules).
bool make_private_directory(const std::string& path);

} // namespace ravo::platform
