#include "shared/tls/system_trust.hpp"

#include <cstdlib>
#include <string>

#include <openssl/x509.h>

#include "shared/tls/openssl_ptr.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

namespace {

std::string default_location(const char* variable, const char* fallback) {
    if (const char* value = secure_getenv(variable); value != nullptr && *value != '\0') {
        return value;
    }
    return fallback;
}

void load_bundle(X509_STORE* store, const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        return;
    }
    // The bundle of the platform can be large; it is read through a file BIO
    // rather than the 1 MiB limited reader of configured files.
    std::string text;
    char chunk[4096];
    int got = 0;
    while ((got = BIO_read(file.get(), chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    PemCertificateReader reader(text);
    while (X509Ptr certificate = reader.next_skipping_damaged()) {
        X509_STORE_add_cert(store, certificate.get());  // a refused one is skipped
    }
}

} // namespace

void load_system_trust(X509_STORE* store) {
    load_bundle(store, default_location(X509_get_default_cert_file_env(), X509_get_default_cert_file()));
    const std::string directory = default_location(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()); lookup != nullptr) {
        X509_LOOKUP_add_dir(lookup, directory.c_str(), X509_FILETYPE_PEM);
    }
    clear_tls_errors();
}

} // namespace ravo::tls
