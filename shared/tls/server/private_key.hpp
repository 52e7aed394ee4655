#pragma once

#include <string>

#include "shared/tls/openssl_ptr.hpp"

namespace ravo::tls {

// The private key (any key type) of the PEM text of the key file `path`,
// never asking for a pass phrase. Raises for the faults it can name:
// "TLS: the key " + path + " is encrypted; ..." for an encrypted key, and
// "TLS: the key " + path + " is not a PEM private key (no -----BEGIN
// PRIVATE KEY----- line)" for a text that holds no private key block at
// all (an empty file, a certificate, anything else). Null for a private
// key block that cannot be read, with the reason in the TLS error queue.
KeyPtr read_private_key(const std::string& text, const std::string& path);

} // namespace ravo::tls
