#pragma once

#include <string>

#include <openssl/types.h>

namespace ravo::tls {

// "sha256/" and the padded Base64 text of the SHA-256 digest of the
// certificate's DER SubjectPublicKeyInfo (51 characters), or an empty text
// when there is no certificate or its public key cannot be encoded.
std::string key_pin(const X509* certificate);

} // namespace ravo::tls
