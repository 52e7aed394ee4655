/*
 * Builds self-signed server certificates, either with a new key or for a key already on disk. Both
 * entry points share build_certificate and differ in what they replace: generate_identity puts a
 * new key and certificate in place, while issue_certificate only reads the key and replaces the
 * certificate. Each empties the TLS error queue first, so that the error text it raises does not
 * stem from earlier work.
 */
#include "shared/tls/server/identity.hpp"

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
#include <openssl/x509v3.h>

#include "shared/platform/files.hpp"
#include "shared/tls/openssl_ptr.hpp"
#include "shared/tls/server/private_key.hpp"
#include "shared/tls/server/secret_text.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

// Both offsets are added to one reading of the clock, so the validity spans exactly 315360000 +
// 3600 seconds.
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
    // Caps the serial at 16 DER bytes, within the 20 that X.509 allows; with the top bit set, DER
    // would put a zero byte in front.
    bytes[0] &= 0x7f;
    BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// subjectAltName with one entry per address, in the order given: an IP
// address entry for an IPv4 or IPv6 address, a DNS name entry otherwise.
bool add_addresses(X509* certificate, const std::vector<std::string>& addresses) {
    // Without addresses the extension is left out altogether, since an empty subjectAltName is not
    // valid.
    if (addresses.empty()) {
        return true;
    }
    using NamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslDeleter<GENERAL_NAMES_free>>;
    NamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names) {
        return false;
    }
    for (const std::string& address : addresses) {
        // The entry joins the list before it is filled, so that the list owns it and frees it on
        // the later error returns. Only when the push fails must it be freed here; the free
        // function accepts null.
        GENERAL_NAME* entry = GENERAL_NAME_new();
        if (entry == nullptr || sk_GENERAL_NAME_push(names.get(), entry) == 0) {
            GENERAL_NAME_free(entry);
            return false;
        }
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(address.c_str())) {
            GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
            continue;
        }
        // Owned by this function until GENERAL_NAME_set0_value hands it to the entry, so a failure
        // before that has to free it.
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        if (dns == nullptr || ASN1_STRING_set(dns, address.data(), static_cast<int>(address.size())) != 1) {
            ASN1_IA5STRING_free(dns);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    // The list is encoded into the certificate, not handed over, so `names` still frees it on
    // return. The 0 marks the extension as not critical.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

X509Ptr build_certificate(EVP_PKEY* key, const std::string& name, const std::vector<std::string>& addresses) {
    X509Ptr certificate(X509_new());
    if (!certificate) {
        fail_signing();
    }
    std::time_t created = std::time(nullptr);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // Order matters in two places: the issuer is a copy of the subject and needs the common name
    // in it, and the addresses must be added before signing, because the signature covers the
    // extensions.
    const bool built = X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
                       set_random_serial(certificate.get()) &&
                       X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, not_before_offset_s, &created) &&
                       X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, not_after_offset_s, &created) &&
                       X509_set_pubkey(certificate.get(), key) == 1 &&
                       X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                                  reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                                  0) == 1 &&
                       X509_set_issuer_name(certificate.get(), subject) == 1 &&
                       add_addresses(certificate.get(), addresses);
    if (!built) {
        fail_signing();
    }
    // A positive result is the signature's length; zero or less means failure.
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) {
        fail_signing();
    }
    return certificate;
}

std::string memory_text(BIO* bio) {
    char* data = nullptr;
    // Points into the BIO's buffer without copying; the string made from it is what outlives the
    // BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}


// The directory of `path`, made when missing: owner-only itself, its
// ancestors with the usual permissions. A failure is not reported here
// (writing into it fails then).
std::string make_private_directory(const std::string& path) {
    // A bare file name has an empty parent path. Nothing is created then, and the empty text is
    // returned to the caller.
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (directory.empty()) {
        return std::string();
    }
    std::error_code ignored;
    // A directory that already exists keeps its permissions. For a missing one the ancestors are
    // made separately, so that only the last level becomes owner-only.
    if (!std::filesystem::exists(directory, ignored)) {
        std::filesystem::create_directories(directory.parent_path(), ignored);
        platform::make_private_directory(directory.string());
    }
    return directory.string();
}

// Gives the key as PEM without encryption (no cipher, no passphrase), which is why it is written
// to a secure-memory BIO. The path serves only the error message; no file is touched here.
std::string key_text_of(EVP_PKEY* key, const std::string& key_path) {
    BioPtr key_bio(BIO_new(BIO_s_secmem()));
    if (!key_bio || PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("TLS: cannot write " + key_path);
    }
    return memory_text(key_bio.get());
}

std::string certificate_text_of(X509* certificate, const std::string& certificate_path) {
    BioPtr certificate_bio(BIO_new(BIO_s_mem()));
    if (!certificate_bio || PEM_write_bio_X509(certificate_bio.get(), certificate) != 1) {
        throw std::runtime_error("TLS: cannot write " + certificate_path);
    }
    return memory_text(certificate_bio.get());
}

} // namespace

void generate_identity(const std::string& certificate_path, const std::string& key_path, const std::string& name,
                       const std::vector<std::string>& addresses) {
    clear_tls_errors();
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("TLS: cannot generate a key: " + tls_error_text());
    }
    const X509Ptr certificate = build_certificate(key.get(), name, addresses);
    const std::string directory = make_private_directory(key_path);
    // Declared outside the block because the temporary file's name is needed for the rename, after
    // the key text itself has gone.
    std::string key_temporary;
    {
        const SecretText key_text(key_text_of(key.get(), key_path));
        key_temporary = write_temporary(key_path, key_text.text, true);
    }
    // Both temporary files are written before either rename, so a failure while writing the
    // certificate leaves the files already in place as they were.
    const std::string certificate_temporary =
        write_temporary(certificate_path, certificate_text_of(certificate.get(), certificate_path), false);
    // The certificate comes last: a key without its certificate is issued a
    // new certificate on the next start, and keeps its pin.
    rename_temporary(key_temporary, key_path);
    rename_temporary(certificate_temporary, certificate_path);
    // A rename changes the directory, not the file's contents, so the directory is synced too. It
    // is the key's directory, which in a key directory also holds the certificate.
    sync_directory(directory);
}

void issue_certificate(const std::string& certificate_path, const std::string& key_path, const std::string& name,
                       const std::vector<std::string>& addresses) {
    clear_tls_errors();
    KeyPtr key;
    {
        // The key text lives only until the key is parsed; after the block just the key object
        // remains.
        const SecretText key_text(read_tls_file(key_path));
        key = read_private_key(key_text.text, key_path);
    }
    // A null key is the case in which read_private_key returns without raising, so the reason is
    // taken from the TLS error queue.
    if (!key) {
        throw std::runtime_error("TLS: the key " + key_path + " cannot be read: " + tls_error_text());
    }
    const X509Ptr certificate = build_certificate(key.get(), name, addresses);
    // The key file is left alone. The new certificate carries the same public key, and key_pin
    // hashes nothing else, so clients that hold the pin still match.
    write_file_atomic(certificate_path, certificate_text_of(certificate.get(), certificate_path), false);
}

} // namespace ravo::tls
