// Key pins, the TLS error text, bounded file reads and the client context's
// checks of its pin and trust settings.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "shared/tls/client_context.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/tls_error.hpp"
#include "shared/tls/tls_file.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {
namespace {

int store_size(SSL_CTX* native) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native)));
}

TEST(KeyPin, IsTheBase64DigestOfTheSubjectPublicKeyInfo) {
    const Credential credential = make_credential();
    const std::string pin = tls::key_pin(credential.certificate.get());
    ASSERT_EQ(pin.size(), 51u);
    EXPECT_EQ(pin.substr(0, 7), "sha256/");
    EXPECT_EQ(pin.back(), '=');

    // The same digest reached from the key rather than the certificate.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(credential.key.get(), &der);
    ASSERT_GT(length, 0);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    unsigned char base64[64];
    const int written = EVP_EncodeBlock(base64, digest, sizeof digest);
    EXPECT_EQ(pin, "sha256/" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(written)));
}

TEST(KeyPin, DependsOnTheKeyOnly) {
    const Credential authority = make_credential({"ca", {}, true, nullptr});
    const Credential first = make_credential({"one", {"127.0.0.1"}, false, &authority});
    const Credential second = make_credential({"two", {}, false, &authority});
    EXPECT_NE(first.pin(), second.pin());
    EXPECT_NE(first.pin(), authority.pin());
    EXPECT_EQ(tls::key_pin(nullptr), "");
}

TEST(TlsErrorText, JoinsTheQueuedLinesOldestFirstAndEmptiesTheQueue) {
    tls::clear_tls_errors();
    EXPECT_EQ(tls::tls_error_text(), "");
    ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    EXPECT_EQ(tls::tls_error_text(),
              "error:0A000086:SSL routines::certificate verify failed; error:0480006C:PEM routines::no start line");
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(tls::tls_error_text(), "");
}

TEST(ReadTlsFile, AcceptsOneMebibyteAndRefusesOneByteMore) {
    ScratchDir dir;
    const std::string exact = dir.write("exact.pem", std::string(1048576, 'a'));
    const std::string over = dir.write("over.pem", std::string(1048577, 'a'));
    EXPECT_EQ(tls::read_tls_file(exact).size(), 1048576u);
    EXPECT_EQ(error_of([&] { tls::read_tls_file(over); }), "TLS: " + over + " is too large");
    const std::string missing = dir.file("missing.pem");
    EXPECT_EQ(error_of([&] { tls::read_tls_file(missing); }), "TLS: cannot read " + missing);
    EXPECT_EQ(error_of([&] { tls::read_tls_file(dir.path().string()); }), "TLS: cannot read " + dir.path().string());
    EXPECT_EQ(tls::read_tls_file(dir.write("empty.pem", "")), "");
}

TEST(ClientContext, ChecksOnlyThePrefixOfThePin) {
    const std::string format = "TLS: a pin looks like sha256/<base64> (the server prints it as \"pin\")";
    struct Case {
        const char* pin;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {"sha256/", true},
        {"sha256/not-base64-at-all", true},
        {"SHA256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
        {"Sha256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
        {"sha256", false},
        {"sha1/AAAA", false},
        {" sha256/AAAA", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.pin);
        const std::string error = error_of([&] { tls::make_client_context(item.pin, "", "127.0.0.1"); });
        EXPECT_EQ(error, item.accepted ? "" : format);
    }
}

TEST(ClientContext, KeepsItsSettingsAndSpeaksOnlyTls13) {
    auto context = tls::make_client_context("sha256/abc", "", "127.0.0.1");
    EXPECT_FALSE(context->server_role());
    EXPECT_EQ(context->expected_pin(), "sha256/abc");
    EXPECT_EQ(context->host(), "127.0.0.1");
    EXPECT_FALSE(context->verification());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context->native()), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context->native()), 0);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->native()), SSL_VERIFY_NONE);
    const long modes = SSL_CTX_get_mode(context->native());
    EXPECT_TRUE(modes & SSL_MODE_ENABLE_PARTIAL_WRITE);
    EXPECT_TRUE(modes & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TEST(ClientContext, AuthorityFileTrustsEveryCertificateInIt) {
    ScratchDir dir;
    const Credential first = make_credential({"first ca", {}, true, nullptr});
    const Credential second = make_credential({"second ca", {}, true, nullptr});
    const std::string path = dir.write("ca.pem", "# our authorities\n" + first.certificate_pem() +
                                                     "a comment between the two\n" + second.key_pem() +
                                                     second.certificate_pem() + "trailing text\n");
    auto context = tls::make_client_context("", path, "127.0.0.1");
    EXPECT_TRUE(context->verification());
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->native()), SSL_VERIFY_PEER);
    EXPECT_EQ(store_size(context->native()), 2);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(ClientContext, AuthorityFileWithoutCertificatesIsRefused) {
    ScratchDir dir;
    const Credential credential = make_credential();
    const std::string cases[] = {
        "",
        "no certificate here\n",
        credential.key_pem(),
        "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n" + credential.certificate_pem(),
    };
    int index = 0;
    for (const std::string& content : cases) {
        SCOPED_TRACE(index);
        const std::string path = dir.write("none" + std::to_string(index++) + ".pem", content);
        EXPECT_EQ(error_of([&] { tls::make_client_context("", path, "127.0.0.1"); }),
                  "TLS: no certificates in " + path);
    }
    const std::string missing = dir.file("missing.pem");
    EXPECT_EQ(error_of([&] { tls::make_client_context("", missing, "127.0.0.1"); }),
              "TLS: cannot read " + missing);
    const std::string large = dir.write("large.pem", credential.certificate_pem() + std::string(1048576, '\n'));
    EXPECT_EQ(error_of([&] { tls::make_client_context("", large, "127.0.0.1"); }), "TLS: " + large + " is too large");
}

} // namespace
} // namespace ravo::test
