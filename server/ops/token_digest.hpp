#pragma once

#include <string>
#include <string_view>

namespace ravo::server {

// The SHA-256 digest of `text` as 64 lower-case hexadecimal characters
// (OpenSSL EVP). Join tokens are only ever stored in this form. Raises
// std::runtime_error "SHA-256 failed" if the library fails.
std::string sha256_hex(std::string_view text);

// Whether `text` is 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

} // namespace ravo::server
