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
#include "tests/shared/tls/tls_peer.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/test_certs.hpp"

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

// An authority placed in the current user's "CA" store for the life of the
// object (that store takes certificates without asking the user, unlike
// "ROOT"), and taken out again.
class StoredAuthority {
public:
    explicit StoredAuthority(const X509* certificate) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        store_ = CertOpenSystemStoreA(0, "CA");
        if (store_ != nullptr && length > 0) {
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                             CERT_STORE_ADD_REPLACE_EXISTING, &entry_);
            // Written through, so that a store opened next sees it.
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        OPENSSL_free(der);
    }
    ~StoredAuthority() {
        if (entry_ != nullptr) {
            CertDeleteCertificateFromStore(entry_);  // frees the entry too
            CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
        }
    }
    StoredAuthority(const StoredAuthority&) = delete;
    StoredAuthority& operator=(const StoredAuthority&) = delete;

    bool stored() const { return entry_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT entry_ = nullptr;
};

// The whole road of "system" trust: a certificate in a Windows store,
// decoded into OpenSSL's store, verifies a server's chain and address.
TEST(SystemTrust, AServerOfAnAuthorityInTheCaStoreIsVerified) {
    ScratchDir dir;
    const Credential authority = make_credential({"ravo windows test authority", {}, true, nullptr});
    const Credential leaf = make_credential({"server", {"127.0.0.1"}, false, &authority});
    net::TransportOptions server;
    server.tls_cert = dir.write("server.crt", leaf.certificate_pem());
    server.tls_key = dir.write("server.key", leaf.key_pem());
    net::TransportOptions client;
    client.tls_ca = "system";

    {
        auto pair = make_loopback_pair(server, client);
        const ClientOutcome outcome = drive_handshake(*pair->client_connection, pair->server_connection.get());
        EXPECT_NE(outcome.error.find("certificate verify failed"), std::string::npos) << outcome.error;
    }
    StoredAuthority stored(authority.certificate.get());
    ASSERT_TRUE(stored.stored());
    auto pair = make_loopback_pair(server, client);
    const ClientOutcome outcome = drive_handshake(*pair->client_connection, pair->server_connection.get());
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(pair->client_connection->secure());
    EXPECT_TRUE(pair->client_connection->verified());
}

} // namespace
} // namespace ravo::test
