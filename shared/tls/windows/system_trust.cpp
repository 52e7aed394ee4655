#include "shared/tls/system_trust.hpp"

#include <windows.h>
#include <wincrypt.h>

// wincrypt.h names a few of its own types like OpenSSL's; those macros
// would rewrite OpenSSL's declarations.
#undef X509_NAME
#undef X509_EXTENSIONS
#undef X509_CERT_PAIR
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <openssl/x509.h>

#include "shared/tls/openssl_ptr.hpp"
#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

namespace {

// Adds every certificate of one of the current user's system stores. A
// store that cannot be opened, a certificate that does not decode and one
// that the store refuses (a duplicate) are skipped.
void load_store(X509_STORE* store, const char* name) {
    HCERTSTORE system_store = CertOpenSystemStoreA(0, name);
    if (system_store == nullptr) {
        return;
    }
    PCCERT_CONTEXT entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(system_store, entry)) != nullptr) {
        const unsigned char* der = entry->pbCertEncoded;
        X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)));
        if (certificate) {
            X509_STORE_add_cert(store, certificate.get());
        }
    }
    CertCloseStore(system_store, 0);
}

} // namespace

void load_system_trust(X509_STORE* store) {
    load_store(store, "ROOT");
    load_store(store, "CA");
    clear_tls_errors();
}

} // namespace ravo::tls
