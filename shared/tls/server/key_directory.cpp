#include "shared/tls/server/key_directory.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "shared/platform/file_facts.hpp"
#include "shared/tls/server/identity.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

using platform::FileFacts;
using platform::FileKind;

// Existence of a key directory file; a failure other than "not found" is
// raised as the file-system error of "exists".
bool file_exists(const std::string& path) {
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("exists", path, error);
    }
    return exists;
}

[[noreturn]] void refuse(const std::string& what, const std::string& path, const std::string& fault) {
    throw std::runtime_error("TLS: the " + what + " " + path + " " + fault);
}

void check_owner(const FileFacts& facts, const std::string& what, const std::string& path) {
    if (!facts.owned_by_user) {
        refuse(what, path,
               "is owned by another user (" + facts.owner + "); give it to the server's user with: chown " +
                   platform::user_name() + " " + path);
    }
}

void check_regular(const FileFacts& facts, const std::string& what, const std::string& path) {
    switch (facts.kind) {
    case FileKind::regular:
        return;
    case FileKind::directory:
        refuse(what, path, "is a directory, not a regular file");
    case FileKind::character_device:
        refuse(what, path, "is a character device, not a regular file");
    case FileKind::block_device:
        refuse(what, path, "is a block device, not a regular file");
    case FileKind::named_pipe:
        refuse(what, path, "is a named pipe, not a regular file");
    case FileKind::socket:
        refuse(what, path, "is a socket, not a regular file");
    case FileKind::other:
        break;
    }
    refuse(what, path, "is not a regular file");
}

// Whoever may write the directory may put any identity in it. A directory
// that is missing is made owner-only; a path that is no directory at all is
// reported when the identity cannot be written into it.
void check_directory(const std::string& key_dir) {
    const std::optional<FileFacts> facts = platform::file_facts(key_dir);
    if (!facts || facts->kind != FileKind::directory) {
        return;
    }
    check_owner(*facts, "key directory", key_dir);
    if (facts->group_can_write || facts->others_can_write) {
        refuse("key directory", key_dir, "is writable by group or others; make it private with: chmod 700 " + key_dir);
    }
}

// The key must be the owner's alone, to read and to change.
void check_key(const std::string& path) {
    const std::optional<FileFacts> facts = platform::file_facts(path);
    if (!facts) {
        return;  // gone since it was seen: reading it reports that
    }
    check_regular(*facts, "key", path);
    check_owner(*facts, "key", path);
    if (facts->group_can_read || facts->others_can_read) {
        refuse("key", path, "is readable by group or others; make it private with: chmod 600 " + path);
    }
    if (facts->group_can_write || facts->others_can_write) {
        refuse("key", path, "is writable by group or others; make it private with: chmod 600 " + path);
    }
}

// The certificate is public, but whoever may change it may change the
// identity clients are shown.
void check_certificate(const std::string& path) {
    const std::optional<FileFacts> facts = platform::file_facts(path);
    if (!facts) {
        return;
    }
    check_regular(*facts, "certificate", path);
    check_owner(*facts, "certificate", path);
    if (facts->others_can_write) {
        refuse("certificate", path, "is writable by others; let only its owner change it with: chmod 644 " + path);
    }
}

// The key pin of the first certificate of a file that is about to be
// replaced; empty when the file holds none (or cannot be read: it goes
// anyway).
std::string pin_of_certificate_file(const std::string& path) {
    const std::optional<std::string> text = read_up_to_limit(path);
    if (!text || text->size() > max_tls_file_size) {
        return std::string();
    }
    const X509Ptr certificate = PemCertificateReader(*text).next();
    clear_tls_errors();
    return certificate ? key_pin(certificate.get()) : std::string();
}

} // namespace

KeyDirectory prepare_key_directory(const std::string& key_dir, const std::string& name,
                                   const std::vector<std::string>& addresses) {
    KeyDirectory directory;
    directory.certificate_path = (std::filesystem::path(key_dir) / "server.crt").string();
    directory.key_path = (std::filesystem::path(key_dir) / "server.key").string();
    check_directory(key_dir);
    const bool certificate = file_exists(directory.certificate_path);
    const bool key = file_exists(directory.key_path);
    if (certificate) {
        check_certificate(directory.certificate_path);
    }
    if (key) {
        check_key(directory.key_path);
        // A key without its certificate (a crash between the two renames,
        // or a lost file) is issued a new certificate, so that the pin
        // clients hold stays valid.
        if (!certificate) {
            issue_certificate(directory.certificate_path, directory.key_path, name, addresses);
        }
        return directory;
    }
    // A certificate without its key is useless and goes; the pin changes.
    if (certificate) {
        directory.replaced_pin = pin_of_certificate_file(directory.certificate_path);
        std::filesystem::remove(directory.certificate_path);
    }
    generate_identity(directory.certificate_path, directory.key_path, name, addresses);
    return directory;
}

} // namespace ravo::tls
