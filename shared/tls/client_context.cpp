#include "shared/tls/client_context.hpp"

#include <stdexcept>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "shared/tls/pem_reader.hpp"
#include "shared/tls/system_trust.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"

namespace ravo::tls {

namespace {

void load_trust_file(SSL_CTX* native, const std::string& path) {
    const std::string text = read_tls_file(path);
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    PemCertificateReader reader(text);
    int added = 0;
    while (X509Ptr certificate = reader.next()) {
        if (X509_STORE_add_cert(store, certificate.get()) == 1) {
            ++added;
        }
    }
    clear_tls_errors();
    if (added == 0) {
        throw std::runtime_error("TLS: no certificates in " + path);
    }
}

// Without an authority nothing reads the outcome of the certificate's
// verification: a pin is compared with the server's key after the handshake,
// and an unverified connection takes any certificate. The library would still
// build and check the chain (and load the code that does it); this callback
// takes its place and accepts. The handshake itself (the server's signature
// over it) is checked as always.
int accept_unverified_chain(X509_STORE_CTX* /*store*/, void* /*argument*/) { return 1; }

} // namespace

std::shared_ptr<Context> make_client_context(const std::string& tls_pin, const std::string& tls_ca,
                                             const std::string& host) {
    if (!tls_pin.empty() && tls_pin.compare(0, 7, "sha256/") != 0) {
        throw std::runtime_error("TLS: a pin looks like sha256/<base64> (the server prints it as \"pin\")");
    }
    auto context = std::make_shared<Context>(Role::client, tls_pin, tls_ca, host);
    SSL_CTX* native = context->native();
    if (tls_ca == "system") {
        load_system_trust(SSL_CTX_get_cert_store(native));
    } else if (!tls_ca.empty()) {
        load_trust_file(native, tls_ca);
    }
    if (context->verification()) {
        SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_cert_verify_callback(native, accept_unverified_chain, nullptr);
    }
    return context;
}

} // namespace ravo::tls
