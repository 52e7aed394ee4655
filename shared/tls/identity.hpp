#pragma once

#include <string>

namespace ravo::tls {

// Creates a P-256 key and a self-signed certificate for the common name
// `name` (valid from an hour ago for 3650 days, random positive serial, no
// extensions) and writes the key (PKCS #8 PEM, owner-only) and then the
// certificate (PEM). Missing parent directories of the key are created.
void generate_identity(const std::string& certificate_path, const std::string& key_path, const std::string& name);

} // namespace ravo::tls
