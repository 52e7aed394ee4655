/*
 * Makes throwaway keys and X.509 certificates in memory with OpenSSL and turns them into PEM text,
 * pins and files for the tests. make_credential fills in a certificate in an order its extensions
 * depend on and signs it last; passing one credential as the issuer of the next gives a chain.
 * Failures go through require, which turns them into exceptions naming the step.
 */
#include "tests/support/test_certs.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "shared/tls/key_pin.hpp"

namespace ravo::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied here, before the
// caller's BIO goes and takes the buffer with it.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The context gives OpenSSL both certificates because some values are computed from them: "hash"
// from the subject's public key, "keyid" from the issuer's key identifier. Those must be in place
// before the call.
void add_extension(X509* certificate, const X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, const_cast<X509*>(issuer), certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so this one is freed whatever the result, and before the check
    // that may throw.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    require(added, "add extension");
}

} // namespace

std::string Credential::certificate_pem() const { return test::certificate_pem(certificate.get()); }

std::string Credential::key_pem() const {
    tls::BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key PEM");
    return bio_text(bio.get());
}

std::string Credential::pin() const { return tls::key_pin(certificate.get()); }

std::string certificate_pem(const X509* certificate) {
    tls::BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), const_cast<X509*>(certificate)) == 1, "certificate PEM");
    return bio_text(bio.get());
}

Credential make_credential(const CertificateOptions& options) {
    Credential made;
    made.key.reset(EVP_EC_gen("P-256"));
    require(made.key != nullptr, "key");
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    require(certificate != nullptr, "certificate");

    unsigned char serial[8];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial below 2^63, so its DER form needs no leading zero
    // byte; a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr,
            "serial number");
    BN_free(number);

    require(X509_set_version(certificate, X509_VERSION_3) == 1, "version");
    // Both offsets are seconds from now, so the validity spans 25 hours; the hour in the past
    // allows for a clock that runs behind.
    require(X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(certificate), 86400) != nullptr, "not after");
    require(X509_set_pubkey(certificate, made.key.get()) == 1, "public key");
    X509_NAME* subject = X509_get_subject_name(certificate);
    require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1,
                                       0) == 1,
            "subject");
    // Without an issuer the certificate names itself and is signed with its own key. The subject
    // must be set by now, since the issuer name is copied from it.
    const X509* issuer = options.issuer ? options.issuer->certificate.get() : certificate;
    EVP_PKEY* signer = options.issuer ? options.issuer->key.get() : made.key.get();
    require(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1, "issuer");

    if (options.authority) {
        add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Hashes the public key set above. An issuer made here carries this identifier too, which is
    // what "keyid" copies below.
    add_extension(certificate, issuer, NID_subject_key_identifier, "hash");
    if (options.issuer != nullptr) {
        add_extension(certificate, issuer, NID_authority_key_identifier, "keyid");
    }
    if (!options.ip_addresses.empty()) {
        std::string names;
        for (const std::string& address : options.ip_addresses) {
            names += (names.empty() ? "IP:" : ",IP:") + address;
        }
        add_extension(certificate, issuer, NID_subject_alt_name, names);
    }
    // The signature covers the fields and extensions, so nothing may change after it. X509_sign
    // returns the signature's size, not 1, on success.
    require(X509_sign(certificate, signer, EVP_sha256()) > 0, "sign");
    return made;
}

ScratchDir::ScratchDir() {
    // A fresh directory of a random name; creating one that exists fails,
    // so a name taken by a parallel test is never shared.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // An empty path_ means no directory yet. A taken name and a failed creation both lead to
    // another random name, up to 100 in all; then the check below throws.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        std::filesystem::path candidate = base / ("ravo-tls-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
        }
    }
    require(!path_.empty(), "scratch directory");
    // The owner's alone whatever the umask, as a key directory must be.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

ScratchDir::~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(std::string_view name) const { return (path_ / name).string(); }

std::string ScratchDir::write(std::string_view name, std::string_view content) const {
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    require(static_cast<bool>(out), "write file");
    return target;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ravo::test
