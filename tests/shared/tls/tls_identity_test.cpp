// Server identity: the self-signed certificate profile, the key directory
// (created once, reused, replaced when half of it is missing), certificate
// chains, mismatched keys and the owner-only atomic write of the key.

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/tls/server/identity.hpp"
#include "shared/tls/key_pin.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/server/server_context.hpp"
#include "shared/tls/tls_file.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {
namespace {

namespace fs = std::filesystem;

tls::X509Ptr first_certificate(const std::string& path) {
    const std::string text = read_file(path);
    return tls::PemCertificateReader(text).next();
}

std::string pin_of_file(const std::string& path) { return tls::key_pin(first_certificate(path).get()); }

unsigned permissions_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::shared_ptr<tls::Context> key_dir_context(const std::string& key_dir) {
    return tls::make_server_context("", "", key_dir, "ravo-server");
}

TEST(GenerateIdentity, FollowsTheSelfSignedProfile) {
    ScratchDir dir;
    const std::string crt = dir.file("server.crt");
    const std::string key = dir.file("server.key");
    const std::time_t before = std::time(nullptr);
    tls::generate_identity(crt, key, "ravo-server");
    const std::time_t after = std::time(nullptr);

    tls::X509Ptr certificate = first_certificate(crt);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate.get())), 1);
    char common_name[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, common_name,
                              sizeof common_name);
    EXPECT_STREQ(common_name, "ravo-server");
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
    EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
    ASSERT_NE(public_key, nullptr);
    EXPECT_EQ(X509_verify(certificate.get(), public_key), 1);
    char curve[32] = {};
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(public_key, "group", curve, sizeof curve, nullptr), 1);
    EXPECT_STREQ(curve, "prime256v1");

    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr);
    ASSERT_NE(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(serial));
    EXPECT_LE(BN_num_bits(serial), 127);
    EXPECT_GT(BN_num_bits(serial), 64);  // 16 random bytes, not a counter
    BN_free(serial);

    int days = 0;
    int seconds = 0;
    std::time_t anchor = before;
    ASN1_TIME* start = ASN1_TIME_adj(nullptr, anchor, 0, 0);
    ASSERT_NE(start, nullptr);
    const int compared = ASN1_TIME_diff(&days, &seconds, start, X509_get0_notBefore(certificate.get()));
    ASN1_TIME_free(start);
    ASSERT_EQ(compared, 1);
    const long not_before_offset = days * 86400L + seconds;
    EXPECT_LE(not_before_offset, -3600 + (after - before));
    EXPECT_GE(not_before_offset, -3600);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())), 1);
    EXPECT_EQ(days * 86400L + seconds, 315360000L + 3600L);

    const std::string key_text = read_file(key);
    EXPECT_EQ(key_text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(permissions_of(key), 0600u);
    EXPECT_FALSE(fs::exists(key + ".tmp"));
    EXPECT_FALSE(fs::exists(crt + ".tmp"));
}

TEST(GenerateIdentity, EveryIdentityIsNew) {
    ScratchDir dir;
    tls::generate_identity(dir.file("a.crt"), dir.file("a.key"), "ravo-server");
    tls::generate_identity(dir.file("b.crt"), dir.file("b.key"), "ravo-server");
    EXPECT_NE(pin_of_file(dir.file("a.crt")), pin_of_file(dir.file("b.crt")));
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first_certificate(dir.file("a.crt")).get()),
                               X509_get0_serialNumber(first_certificate(dir.file("b.crt")).get())),
              0);
}

TEST(WriteFileAtomic, KeepsAPrivateFileOwnerOnlyEvenOverAStaleTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.file("server.key");
    // A temporary file left by an earlier run, readable by everyone.
    dir.write("server.key.tmp", "stale content that is much longer than the new one");
    ASSERT_EQ(::chmod((target + ".tmp").c_str(), 0666), 0);
    const mode_t saved = ::umask(0);
    tls::write_file_atomic(target, "secret", true);
    ::umask(saved);
    EXPECT_EQ(read_file(target), "secret");
    EXPECT_EQ(permissions_of(target), 0600u);
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    tls::write_file_atomic(target, "replaced", true);
    EXPECT_EQ(read_file(target), "replaced");
    EXPECT_EQ(permissions_of(target), 0600u);

    tls::write_file_atomic(dir.file("server.crt"), "public", false);
    EXPECT_EQ(read_file(dir.file("server.crt")), "public");
    EXPECT_EQ(permissions_of(dir.file("server.crt")) & 0044u, 0044u);
}

TEST(WriteFileAtomic, DoesNotFollowALinkAtTheTemporaryPath) {
    ScratchDir dir;
    const std::string elsewhere = dir.write("elsewhere", "untouched");
    const std::string target = dir.file("server.key");
    fs::create_symlink(elsewhere, target + ".tmp");
    tls::write_file_atomic(target, "secret", true);
    EXPECT_EQ(read_file(elsewhere), "untouched");
    EXPECT_EQ(read_file(target), "secret");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(permissions_of(target), 0600u);
}

TEST(WriteFileAtomic, ReportsTheTargetWhenTheTemporaryFileCannotBeMade) {
    ScratchDir dir;
    const std::string target = dir.file("server.key");
    fs::create_directories(target + ".tmp/inside");  // cannot be removed or opened as a file
    EXPECT_EQ(error_of([&] { tls::write_file_atomic(target, "secret", true); }), "TLS: cannot write " + target);
    const std::string no_dir = dir.file("missing/server.key");
    EXPECT_EQ(error_of([&] { tls::write_file_atomic(no_dir, "secret", true); }), "TLS: cannot write " + no_dir);
}

TEST(WriteFileAtomic, RaisesTheRenameErrorNamingBothPaths) {
    ScratchDir dir;
    const std::string target = dir.file("server.crt");
    fs::create_directories(target + "/occupied");
    try {
        tls::write_file_atomic(target, "public", false);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), target + ".tmp");
        EXPECT_EQ(error.path2(), target);
        EXPECT_NE(std::string(error.what()).find("rename"), std::string::npos) << error.what();
    }
}

TEST(KeyDirectory, IsCreatedOnceAndThenReused) {
    ScratchDir dir;
    const std::string key_dir = dir.file("nested/keys");
    auto first = key_dir_context(key_dir);
    ASSERT_TRUE(fs::exists(key_dir + "/server.crt"));
    ASSERT_TRUE(fs::exists(key_dir + "/server.key"));
    EXPECT_TRUE(first->server_role());
    EXPECT_EQ(first->identity_pin().size(), 51u);
    EXPECT_EQ(first->identity_pin(), pin_of_file(key_dir + "/server.crt"));
    EXPECT_EQ(permissions_of(key_dir + "/server.key"), 0600u);
    const std::string key_text = read_file(key_dir + "/server.key");

    auto second = key_dir_context(key_dir);
    EXPECT_EQ(second->identity_pin(), first->identity_pin());
    EXPECT_EQ(read_file(key_dir + "/server.key"), key_text);

    ScratchDir empty;
    const std::string pin = key_dir_context(empty.path().string())->identity_pin();
    EXPECT_EQ(pin, pin_of_file(empty.file("server.crt")));
}

// A certificate without its key is of no use: a new identity replaces it.
TEST(KeyDirectory, ACertificateWithoutItsKeyMeansANewIdentity) {
    ScratchDir dir;
    const std::string old_pin = key_dir_context(dir.path().string())->identity_pin();
    fs::remove(dir.file("server.key"));
    auto renewed = key_dir_context(dir.path().string());
    EXPECT_NE(renewed->identity_pin(), old_pin);
    EXPECT_EQ(renewed->identity_pin(), pin_of_file(dir.file("server.crt")));
}

// A key that survived without its certificate (a crash between the two
// renames, a lost file) keeps the identity: a new certificate is issued for
// the same key, and every client's pin stays valid.
TEST(KeyDirectory, AKeyWithoutItsCertificateKeepsItsPin) {
    ScratchDir dir;
    const std::string old_pin = key_dir_context(dir.path().string())->identity_pin();
    const std::string old_key = read_file(dir.file("server.key"));
    fs::remove(dir.file("server.crt"));
    auto renewed = key_dir_context(dir.path().string());
    EXPECT_EQ(renewed->identity_pin(), old_pin);
    EXPECT_EQ(read_file(dir.file("server.key")), old_key);
    EXPECT_EQ(pin_of_file(dir.file("server.crt")), old_pin);
}

TEST(KeyDirectory, AKeyOthersCanReadIsRefusedWithTheFix) {
    for (const unsigned mode : {0640u, 0604u}) {
        SCOPED_TRACE(mode);
        ScratchDir dir;
        key_dir_context(dir.path().string());
        const std::string key = dir.file("server.key");
        ASSERT_EQ(::chmod(key.c_str(), mode), 0);
        EXPECT_EQ(error_of([&] { key_dir_context(dir.path().string()); }),
                  "TLS: the key " + key + " is readable by group or others; make it private with: chmod 600 " + key);
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
        EXPECT_NO_THROW(key_dir_context(dir.path().string()));
    }
}

TEST(KeyDirectory, ANewDirectoryIsTheOwnersOnly) {
    ScratchDir dir;
    const mode_t saved = ::umask(0);
    key_dir_context(dir.file("parent/keys"));
    ::umask(saved);
    EXPECT_EQ(permissions_of(dir.file("parent/keys")), 0700u);
    EXPECT_FALSE(fs::exists(dir.file("parent/keys/server.key.tmp")));
    EXPECT_FALSE(fs::exists(dir.file("parent/keys/server.crt.tmp")));
}

// The self-signed certificate names the addresses served, so that a client
// can trust it as an authority too; one of an older run (or for another
// address) is issued again for the same key.
TEST(KeyDirectory, TheCertificateNamesTheAddressesServed) {
    ScratchDir dir;
    const std::string pin = key_dir_context(dir.path().string())->identity_pin();
    EXPECT_NE(X509_check_ip_asc(first_certificate(dir.file("server.crt")).get(), "127.0.0.1", 0), 1);
    auto named = tls::make_server_context("", "", dir.path().string(), "ravo-server", {"127.0.0.1"});
    EXPECT_EQ(named->identity_pin(), pin);
    const tls::X509Ptr certificate = first_certificate(dir.file("server.crt"));
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_ip_asc(certificate.get(), "127.0.0.2", 0), 1);
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 1);
    const std::string text = read_file(dir.file("server.crt"));
    tls::make_server_context("", "", dir.path().string(), "ravo-server", {"127.0.0.1"});
    EXPECT_EQ(read_file(dir.file("server.crt")), text);  // reused as it is
}

// The subjectAltName entries of a certificate as "IP:a.b.c.d" and
// "DNS:name", in the certificate's order.
std::vector<std::string> alt_names(X509* certificate) {
    std::vector<std::string> found;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type == GEN_IPADD && ASN1_STRING_length(entry->d.iPAddress) == 4) {
            const unsigned char* b = ASN1_STRING_get0_data(entry->d.iPAddress);
            found.push_back("IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                            "." + std::to_string(b[3]));
        } else if (entry->type == GEN_DNS) {
            found.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->d.dNSName)),
                                                 static_cast<std::size_t>(ASN1_STRING_length(entry->d.dNSName))));
        } else {
            found.emplace_back("other");
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

// Addresses and DNS names alike: each becomes its own kind of entry, and a
// client checking the name (or the address) it reached finds it.
TEST(KeyDirectory, TheCertificateNamesAddressesAndDnsNames) {
    ScratchDir dir;
    tls::make_server_context("", "", dir.path().string(), "ravo-server", {"192.0.2.10", "game.example.org", "10.0.0.1"});
    const tls::X509Ptr certificate = first_certificate(dir.file("server.crt"));
    EXPECT_EQ(alt_names(certificate.get()),
              (std::vector<std::string>{"IP:192.0.2.10", "DNS:game.example.org", "IP:10.0.0.1"}));
    EXPECT_EQ(X509_check_host(certificate.get(), "game.example.org", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(certificate.get(), "GAME.example.org", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(certificate.get(), "other.example.org", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), "10.0.0.1", 0), 1);
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 1);
}

// A certificate is issued again (same key, same pin) when it names other
// addresses than asked, one more or one less; the same set in another order
// or another letter case keeps the file as it is.
TEST(KeyDirectory, AChangedListIssuesTheCertificateAgainForTheSameKey) {
    struct Step {
        std::vector<std::string> addresses;
        bool reissued;
        std::vector<std::string> named;
    };
    const Step steps[] = {
        {{"127.0.0.1"}, false, {"IP:127.0.0.1"}},  // the first start makes the identity
        {{"127.0.0.1"}, false, {"IP:127.0.0.1"}},
        {{"127.0.0.1", "game.example"}, true, {"IP:127.0.0.1", "DNS:game.example"}},
        {{"Game.Example", "127.0.0.1"}, false, {"IP:127.0.0.1", "DNS:game.example"}},
        {{"game.example"}, true, {"DNS:game.example"}},
        {{"127.0.0.2", "game.example"}, true, {"IP:127.0.0.2", "DNS:game.example"}},
        {{}, true, {}},
        {{}, false, {}},
    };
    ScratchDir dir;
    std::string pin;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.addresses));
        const std::string before = fs::exists(dir.file("server.crt")) ? read_file(dir.file("server.crt")) : "";
        auto context = tls::make_server_context("", "", dir.path().string(), "ravo-server", step.addresses);
        if (pin.empty()) {
            pin = context->identity_pin();
        }
        EXPECT_EQ(context->identity_pin(), pin);
        EXPECT_EQ(context->certificate_reissued(), step.reissued);
        EXPECT_FALSE(context->replaced_pin());
        const tls::X509Ptr certificate = first_certificate(dir.file("server.crt"));
        EXPECT_EQ(alt_names(certificate.get()), step.named);
        if (!before.empty() && !step.reissued) {
            EXPECT_EQ(read_file(dir.file("server.crt")), before);
        }
    }
}

TEST(KeyDirectory, AKeyOfAnotherIdentityIsReportedWithItsPath) {
    ScratchDir dir;
    key_dir_context(dir.path().string());
    const Credential other = make_credential();
    dir.write("server.key", other.key_pem());
    ASSERT_EQ(::chmod(dir.file("server.key").c_str(), 0600), 0);
    const std::string message = error_of([&] { key_dir_context(dir.path().string()); });
    const std::string prefix = "TLS: the key " + dir.file("server.key") + " does not match the certificate: ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size());

    // A text that is no key at all is named as such (key_directory_test).
    dir.write("server.key", "not a key\n");
    ASSERT_EQ(::chmod(dir.file("server.key").c_str(), 0600), 0);
    EXPECT_EQ(error_of([&] { key_dir_context(dir.path().string()); }),
              "TLS: the key " + dir.file("server.key") +
                  " is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)");
}

TEST(KeyDirectory, AFileInPlaceOfTheDirectoryCannotBeWritten) {
    ScratchDir dir;
    const std::string not_a_dir = dir.write("plain-file", "x");
    EXPECT_EQ(error_of([&] { key_dir_context(not_a_dir); }), "TLS: cannot write " + not_a_dir + "/server.key");
}

TEST(KeyDirectory, UndeterminableExistenceIsAFileSystemError) {
    ScratchDir dir;
    const std::string long_name(300, 'x');  // longer than a file name may be
    const std::string key_dir = dir.file(long_name);
    try {
        key_dir_context(key_dir);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), key_dir + "/server.crt");
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos) << error.what();
    }
}

TEST(ServerContext, OptionChecks) {
    EXPECT_EQ(error_of([] { tls::make_server_context("cert.pem", "", "", "ravo-server"); }),
              "TLS: --tls-key is required with --tls-cert");
    const std::string needed = "TLS: a certificate (--tls-cert/--tls-key) or a self-signed key directory is needed";
    EXPECT_EQ(error_of([] { tls::make_server_context("", "key.pem", "", "ravo-server"); }), needed);
    EXPECT_EQ(error_of([] { tls::make_server_context("", "", "", "ravo-server"); }), needed);
}

TEST(ServerContext, SpeaksOnlyTls13WithoutSessionsOrTickets) {
    ScratchDir dir;
    auto context = key_dir_context(dir.path().string());
    SSL_CTX* native = context->native();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(native), 0);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(native), SSL_SESS_CACHE_OFF);
    EXPECT_EQ(SSL_CTX_get_num_tickets(native), 0u);
    EXPECT_EQ(SSL_CTX_get_verify_mode(native), SSL_VERIFY_NONE);
}

TEST(ServerContext, CertificateFileChainIsInstalledInOrder) {
    ScratchDir dir;
    const Credential root = make_credential({"root", {}, true, nullptr});
    const Credential upper = make_credential({"upper", {}, true, &root});
    const Credential lower = make_credential({"lower", {}, true, &upper});
    const Credential leaf = make_credential({"leaf", {"127.0.0.1"}, false, &lower});
    const std::string crt = dir.write("chain.pem", leaf.certificate_pem() + "comment\n" + lower.certificate_pem() +
                                                       upper.certificate_pem());
    const std::string key = dir.write("leaf.key", leaf.key_pem());
    auto context = tls::make_server_context(crt, key, "", "ravo-server");
    EXPECT_EQ(context->identity_pin(), leaf.pin());
    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(SSL_CTX_get0_chain_certs(context->native(), &chain), 1);
    ASSERT_EQ(sk_X509_num(chain), 2);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), lower.certificate.get()), 0);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 1), upper.certificate.get()), 0);
}

TEST(ServerContext, UnusableFilesAreReportedWithTheirPaths) {
    ScratchDir dir;
    const Credential leaf = make_credential();
    const std::string key = dir.write("leaf.key", leaf.key_pem());
    const std::string empty = dir.write("empty.pem", "no certificate\n");
    const std::string prefix = "TLS: cannot use the certificate " + empty + ": ";
    const std::string message = error_of([&] { tls::make_server_context(empty, key, "", "ravo-server"); });
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    const std::string missing = dir.file("missing.pem");
    EXPECT_EQ(error_of([&] { tls::make_server_context(missing, key, "", "ravo-server"); }),
              "TLS: cannot read " + missing);
    const std::string crt = dir.write("leaf.crt", leaf.certificate_pem());
    EXPECT_EQ(error_of([&] { tls::make_server_context(crt, missing, "", "ravo-server"); }),
              "TLS: cannot read " + missing);
    const std::string large = dir.write("large.key", leaf.key_pem() + std::string(1048576, '\n'));
    EXPECT_EQ(error_of([&] { tls::make_server_context(crt, large, "", "ravo-server"); }),
              "TLS: " + large + " is too large");
}

} // namespace
} // namespace ravo::test
