// A certificate authority file named in UTF-8 (as --tls-ca gives it) in a
// folder whose name holds letters of no single ANSI code page.

#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "shared/tls/client_context.hpp"
#include "shared/tls/tls_file.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/windows/unicode_folder.hpp"

namespace ravo::test {
namespace {

TEST(WindowsAuthorityFile, IsReadFromAFolderNamedInAnyLetters) {
    UnicodeFolder folder;
    const Credential authority = make_credential({"ca \xC3\xA9", {}, true, nullptr});
    const std::string path = folder.write(L"ca \u03bb.pem", authority.certificate_pem());
    EXPECT_EQ(tls::read_tls_file(path), authority.certificate_pem());
    auto context = tls::make_client_context("", path, "127.0.0.1");
    EXPECT_TRUE(context->verification());
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->native()))), 1);
    // The message names the file in UTF-8 too.
    const std::string missing = folder.utf8(L"none \u03bb.pem");
    EXPECT_EQ(error_of([&] { tls::read_tls_file(missing); }), "TLS: cannot read " + missing);
}

} // namespace
} // namespace ravo::test
