/*
 * Makes a P-256 key pair and a certificate signed by that same key, and stores both as PEM files.
 * The key comes first because the certificate embeds its public half and is signed with its
 * private half. Both PEM texts are then built in memory, so a failure in the TLS library is raised
 * before either file is written.
 */
#include "shared/tls/identity.hpp"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "shared/tls/openssl_ptr.hpp"
#include "shared/tls/secret_text.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

// Seconds relative to the time of creation. The hour back lets a peer whose clock runs slow accept
// a fresh certificate; 3650 * 86400 = 315360000 still fits a 32-bit long.
constexpr long not_before_offset_s = -3600;
constexpr long not_after_offset_s = 315360000;  // 3650 days

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;

[[noreturn]] void fail_signing() {
    throw std::runtime_error("TLS: cannot sign the certificate: " + tls_error_text());
}

// 16 random bytes with the top bit cleared, read as a big-endian number.
bool set_random_serial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    // Keeps the number below 2^127, so its DER form needs no extra leading zero byte: a first byte
    // of 0xff becomes 0x7f.
    bytes[0] &= 0x7f;
    BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

X509Ptr build_certificate(EVP_PKEY* key, const std::string& name) {
    X509Ptr certificate(X509_new());
    if (!certificate) {
        fail_signing();
    }
    std::time_t created = std::time(nullptr);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // The chain stops at the first step that fails. The issuer is copied from the subject, so the
    // common name has to be added before it; set earlier, the issuer would stay empty.
    const bool built = X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
                       set_random_serial(certificate.get()) &&
                       X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, not_before_offset_s, &created) &&
                       X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, not_after_offset_s, &created) &&
                       X509_set_pubkey(certificate.get(), key) == 1 &&
                       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                                  reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                                  0) == 1 &&
                       X509_set_issuer_name(certificate.get(), subject) == 1;
    if (!built) {
        fail_signing();
    }
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's length, hence the test for a positive value rather than for 1.
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) {
        fail_signing();
    }
    return certificate;
}

std::string memory_text(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out while the BIO still
    // lives.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

} // namespace

void generate_identity(const std::string& certificate_path, const std::string& key_path, const std::string& name) {
    clear_tls_errors();
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("TLS: cannot generate a key: " + tls_error_text());
    }
    const X509Ptr certificate = build_certificate(key.get(), name);

    // An error is ignored here, including the one for a key path without a directory part, where
    // there is nothing to create.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(key_path).parent_path(), ignored);

    BioPtr key_bio(BIO_new(BIO_s_secmem()));
    BioPtr certificate_bio(BIO_new(BIO_s_mem()));
    if (!key_bio || !certificate_bio ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certificate_bio.get(), certificate.get()) != 1) {
        throw std::runtime_error("TLS: cannot write " + key_path);
    }
    {
        // The block ends the life of this copy of the key text before the certificate is written.
        const SecretText key_text(memory_text(key_bio.get()));
        write_file_atomic(key_path, key_text.text, true);
    }
    write_file_atomic(certificate_path, memory_text(certificate_bio.get()), false);
}

} // namespace ravo::tls
