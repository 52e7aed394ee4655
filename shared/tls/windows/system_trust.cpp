#include "shared/tls/system_trust.hpp"

// The system's headers first: OpenSSL's own undo the few names that
// wincrypt.h defines as macros (X509_NAME and its kin).
#include <windows.h>
#include <wincrypt.h>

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
