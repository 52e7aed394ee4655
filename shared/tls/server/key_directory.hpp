#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ravo::tls {

// The self-signed identity kept in a key directory: "server.crt" and
// "server.key".
struct KeyDirectory {
    std::string certificate_path;
    std::string key_path;
    // Set when the key was gone while its certificate was still there, so
    // that a new identity (a new pin) replaced them: the pin of that
    // certificate, empty when the file held no readable certificate.
    std::optional<std::string> replaced_pin;
};

// Checks the key directory `key_dir` and the identity in it, then brings it
// to a complete identity for the common name `name` and the `addresses` (IPs and DNS names):
// created when the key is missing (with the directory, owner-only, when
// that is missing too), given a new certificate for the same key when only
// the certificate is missing, and left as it is otherwise.
//
// Refused, each with the command that mends it: a directory that is not
// the server's user's (or root's) or that group or others can write; a key
// or certificate that is not a regular file (a link is followed and what it
// leads to is checked) or not the server's user's (or root's); a key that
// group or others can read or write; a certificate that others can write.
// A failure to tell whether a file exists is raised as the file-system
// error of "exists".
KeyDirectory prepare_key_directory(const std::string& key_dir, const std::string& name,
                                   const std::vector<std::string>& addresses);

} // namespace ravo::tls
