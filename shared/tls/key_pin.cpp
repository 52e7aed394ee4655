/*
 * Turns a certificate's public key into a short text that can be compared. Only the key is hashed,
 * so a certificate issued again for the same key has the same pin.
 */
#include "shared/tls/key_pin.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace ravo::tls {

std::string key_pin(const X509* certificate) {
    if (certificate == nullptr) {
        return {};
    }
    const X509_PUBKEY* public_key = X509_get_X509_PUBKEY(certificate);
    if (public_key == nullptr) {
        return {};
    }
    unsigned char* der = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself; it has to be released with
    // OPENSSL_free.
    const int length = i2d_X509_PUBKEY(public_key, &der);
    if (length <= 0 || der == nullptr) {
        OPENSSL_free(der);
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);

    // For 32 digest bytes this is 4 * 11 + 1 = 45: 44 characters and the terminating zero, which
    // the returned count leaves out.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "sha256/" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written));
}

} // namespace ravo::tls
