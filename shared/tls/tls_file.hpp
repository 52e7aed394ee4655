#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravo::tls {

// The largest certificate, key or authority file that is read.
inline constexpr std::size_t max_tls_file_size = 1048576;

// The whole content of a file of at most 1 MiB. Raises "TLS: cannot read "
// and the path, or "TLS: " + path + " is too large".
std::string read_tls_file(const std::string& path);
// The same without raising: the content read up to one byte past the
// limit (so a larger one is longer than max_tls_file_size), or nothing
// when the file cannot be opened or read.
std::optional<std::string> read_up_to_limit(const std::string& path);

// Writes the whole file through path + ".tmp" and a rename, so that readers
// see either the old or the complete new content, and syncs the file and
// its directory, so that the new content survives a crash once this has
// returned. With owner_only the file is never readable by anyone but its
// owner, not even while it is written. Raises "TLS: cannot write " and the
// path, or the file-system error of "rename".
void write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only);

// The steps of write_file_atomic, for writing several files that belong
// together: each to its temporary file (written and synced; returns its
// name), then each renamed in the order that leaves a usable state after
// a crash at any point, then the directory synced once.
std::string write_temporary(const std::string& path, std::string_view bytes, bool owner_only);
void rename_temporary(const std::string& temporary, const std::string& path);
// Raises "TLS: cannot sync " and the directory.
void sync_directory(const std::string& directory);

} // namespace ravo::tls
