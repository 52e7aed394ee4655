#pragma once

#include <string>

#include <openssl/crypto.h>

namespace ravo::tls {

// Private key text that is wiped from memory when it goes, whether the
// work with it ends normally or by an exception.
struct SecretText {
    std::string text;
    SecretText() = default;
    explicit SecretText(std::string value) : text(std::move(value)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
};

} // namespace ravo::tls
