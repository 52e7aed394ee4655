/*
 * Examines a path with a single stat call and turns its mode and owner into a FileFacts. The user
 * database is read for a foreign owner's name and for user_name, both through name_of.
 */
#include "shared/platform/file_facts.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ravo::platform {
namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISFIFO(mode)) return FileKind::named_pipe;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

// The user name of `uid`, or its number when the user database has none.
std::string name_of(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size. Should the buffer still be too small,
    // getpwuid_r fails and the number is returned.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid is no error to getpwuid_r: it returns 0 and leaves `found` null, so both are
    // tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        // pw_name points into `buffer`, so it is copied into the result before the buffer goes.
        return found->pw_name;
    }
    return std::to_string(uid);
}

} // namespace

std::optional<FileFacts> file_facts(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.kind = kind_of(status.st_mode);
    facts.owned_by_user = status.st_uid == ::geteuid() || status.st_uid == 0;
    if (!facts.owned_by_user) {
        facts.owner = name_of(status.st_uid);  // for a message only: no lookup otherwise
    }
    // Each bit is read by itself: mode 0640 sets group_can_read and leaves the other three false.
    facts.group_can_read = (status.st_mode & S_IRGRP) != 0;
    facts.others_can_read = (status.st_mode & S_IROTH) != 0;
    facts.group_can_write = (status.st_mode & S_IWGRP) != 0;
    facts.others_can_write = (status.st_mode & S_IWOTH) != 0;
    return facts;
}

std::string user_name() { return name_of(::geteuid()); }

} // namespace ravo::platform
