// "system" trust on Windows: the certificates of the system stores "ROOT"
// and "CA", decoded into OpenSSL's store.

#include <string>

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "shared/tls/client_context.hpp"
#include "shared/tls/system_trust.hpp"

namespace ravo::test {
namespace {

int store_size(SSL_CTX* native) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native)));
}

// The certificates the system stores hold, counted with CryptoAPI itself.
int system_store_count(const char* name) {
    HCERTSTORE store = CertOpenSystemStoreA(0, name);
    if (store == nullptr) {
        return 0;
    }
    int count = 0;
    for (PCCERT_CONTEXT entry = CertEnumCertificatesInStore(store, nullptr); entry != nullptr;
         entry = CertEnumCertificatesInStore(store, entry)) {
        ++count;
    }
    CertCloseStore(store, 0);
    return count;
}

TEST(SystemTrust, LoadsTheRootAndIntermediateStores) {
    const int roots = system_store_count("ROOT");
    ASSERT_GT(roots, 0) << "the system's ROOT store is empty";
    auto context = tls::make_client_context("", "system", "127.0.0.1");
    EXPECT_TRUE(context->verification());
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->native()), SSL_VERIFY_PEER);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Certificates found in both stores, and ones that do not decode, are
    // skipped; every root that decodes is there.
    const int loaded = store_size(context->native());
    EXPECT_GT(loaded, 0);
    EXPECT_LE(loaded, roots + system_store_count("CA"));
}

TEST(SystemTrust, AddsToWhatTheStoreHolds) {
    SSL_CTX* native = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(native, nullptr);
    tls::load_system_trust(SSL_CTX_get_cert_store(native));
    const int once = store_size(native);
    tls::load_system_trust(SSL_CTX_get_cert_store(native));
    EXPECT_EQ(store_size(native), once);  // the second load only repeats: all refused as duplicates
    EXPECT_EQ(ERR_peek_error(), 0u);
    SSL_CTX_free(native);
}

} // namespace
} // namespace ravo::test
