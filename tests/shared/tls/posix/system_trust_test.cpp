// "system" trust on POSIX systems: the platform's bundle and directory,
// read through the TLS library's own location settings.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "shared/tls/client_context.hpp"
#include "shared/tls/system_trust.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {
namespace {

int store_size(SSL_CTX* native) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(native)));
}

// The platform's bundle read through the library's own location settings.
class SystemTrust : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {X509_get_default_cert_file_env(), X509_get_default_cert_dir_env()}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SystemTrust, LoadsThePlatformRoots) {
    auto context = tls::make_client_context("", "system", "127.0.0.1");
    EXPECT_TRUE(context->verification());
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->native()), SSL_VERIFY_PEER);
    EXPECT_EQ(ERR_peek_error(), 0u);
    if (std::filesystem::exists(X509_get_default_cert_file())) {
        EXPECT_GT(store_size(context->native()), 10);
    }
}

TEST_F(SystemTrust, SkipsCertificatesThatFailToLoad) {
    ScratchDir dir;
    const Credential first = make_credential({"first ca", {}, true, nullptr});
    const Credential second = make_credential({"second ca", {}, true, nullptr});
    std::string damaged = second.certificate_pem();
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';  // a changed byte inside the DER
    damaged.replace(30, 4, "####");
    const std::string bundle = dir.write("bundle.pem", first.certificate_pem() + damaged + second.certificate_pem() +
                                                           first.certificate_pem());
    ::setenv(X509_get_default_cert_file_env(), bundle.c_str(), 1);
    ::setenv(X509_get_default_cert_dir_env(), dir.file("no-such-dir").c_str(), 1);
    SSL_CTX* native = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(native, nullptr);
    tls::load_system_trust(SSL_CTX_get_cert_store(native));
    EXPECT_EQ(store_size(native), 2);  // both good ones, the repeated one once
    EXPECT_EQ(ERR_peek_error(), 0u);
    SSL_CTX_free(native);
}

} // namespace
} // namespace ravo::test
