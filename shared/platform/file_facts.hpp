#pragma once

#include <optional>
#include <string>

namespace ravo::platform {

// What a file is.
enum class FileKind { regular, directory, character_device, block_device, named_pipe, socket, other };

// Who owns a file and who else may read or change it: what a program
// needs to know before it trusts a file with a secret.
struct FileFacts {
    FileKind kind = FileKind::other;
    // Owned by the user running this program or by the administrator
    // (POSIX: root). Windows: always set, owners are not read.
    bool owned_by_user = true;
    // POSIX, when not owned_by_user: the owner's name, or its number when
    // it has none.
    std::string owner;
    // POSIX: the group and other permission bits. Windows: never set,
    // access lists are not read.
    bool group_can_read = false;
    bool others_can_read = false;
    bool group_can_write = false;
    bool others_can_write = false;
};

// The facts of the file at `path`, a link followed to what it names;
// nothing when it cannot be examined (missing, a dangling link, no access
// to its directory).
std::optional<FileFacts> file_facts(const std::string& path);

// The user running this program as chown takes it (POSIX: the name of the
// effective user, or its number when it has none; Windows: the account).
std::string user_name();

} // namespace ravo::platform
