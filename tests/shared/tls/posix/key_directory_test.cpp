// The key directory guarded as ssh guards its keys: a directory others may
// write, files of another owner, a key others may read or change, a
// certificate others may change and files that are not files at all are
// refused, each with its own message (and the command that mends it); a
// key that is no PEM key says so; a lost key's new identity is reported
// with the pin it replaced.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shared/tls/key_pin.hpp"
#include "shared/tls/pem_reader.hpp"
#include "shared/tls/server/server_context.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_uid = 65534;  // nobody

// A scratch folder with a complete identity in its "keys" directory.
struct KeyDir {
    ScratchDir scratch;
    std::string dir = scratch.file("keys");
    std::string crt = dir + "/server.crt";
    std::string key = dir + "/server.key";
    std::string pin;

    KeyDir() { pin = start()->identity_pin(); }

    std::shared_ptr<tls::Context> start() const { return tls::make_server_context("", "", dir, "ravo-server"); }
};

void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

void set_owner(const std::string& path, uid_t uid) {
    ASSERT_EQ(::chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

std::string user_name_of(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(uid);
}

// A valid key of this identity, kept outside the directory, in place of
// the key: a link to it.
void link_key_elsewhere(const KeyDir& k, const std::string& target) {
    fs::copy_file(k.key, target);
    set_mode(target, 0600);
    fs::remove(k.key);
    fs::create_symlink(target, k.key);
}

struct Refusal {
    const char* name;
    std::function<void(const KeyDir&)> setup;
    std::function<std::string(const KeyDir&)> message;
};

// What the message tells to run, after its "with: ".
std::string command_of(const std::string& message) {
    const std::size_t at = message.rfind("with: ");
    return at == std::string::npos ? std::string() : message.substr(at + 6);
}

// Each fault has its own message, and the command it names mends it: the
// next start takes the same identity again.
void expect_refused_then_mended(const Refusal& refusal) {
    SCOPED_TRACE(refusal.name);
    KeyDir k;
    refusal.setup(k);
    const std::string expected = refusal.message(k);
    ASSERT_EQ(error_of([&] { k.start(); }), expected);
    const std::string command = command_of(expected);
    if (command.empty()) {
        return;
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::shared_ptr<tls::Context> context;
    EXPECT_EQ(error_of([&] { context = k.start(); }), "") << command;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->identity_pin(), k.pin);
    EXPECT_FALSE(context->replaced_pin());
}

std::string directory_writable(const KeyDir& k) {
    return "TLS: the key directory " + k.dir + " is writable by group or others; make it private with: chmod 700 " +
           k.dir;
}

std::string key_readable(const KeyDir& k) {
    return "TLS: the key " + k.key + " is readable by group or others; make it private with: chmod 600 " + k.key;
}

TEST(KeyDirectoryGuard, ModesAndKindsThatAreRefused) {
    const Refusal refusals[] = {
        {"directory 0777", [](const KeyDir& k) { set_mode(k.dir, 0777); }, directory_writable},
        {"directory 0770", [](const KeyDir& k) { set_mode(k.dir, 0770); }, directory_writable},
        {"directory 0702", [](const KeyDir& k) { set_mode(k.dir, 0702); }, directory_writable},
        {"directory 1777", [](const KeyDir& k) { set_mode(k.dir, 01777); }, directory_writable},
        {"directory reached by a link, 0777",
         [](const KeyDir& k) {
             fs::rename(k.dir, k.scratch.file("real-keys"));
             fs::create_directory_symlink(k.scratch.file("real-keys"), k.dir);
             set_mode(k.scratch.file("real-keys"), 0777);
         },
         [](const KeyDir& k) {
             return "TLS: the key directory " + k.dir +
                    " is writable by group or others; make it private with: chmod 700 " + k.dir;
         }},
        {"certificate 0666", [](const KeyDir& k) { set_mode(k.crt, 0666); },
         [](const KeyDir& k) {
             return "TLS: the certificate " + k.crt +
                    " is writable by others; let only its owner change it with: chmod 644 " + k.crt;
         }},
        {"key 0644", [](const KeyDir& k) { set_mode(k.key, 0644); }, key_readable},
        {"key 0640", [](const KeyDir& k) { set_mode(k.key, 0640); }, key_readable},
        {"key 0666", [](const KeyDir& k) { set_mode(k.key, 0666); }, key_readable},
        {"key 0620", [](const KeyDir& k) { set_mode(k.key, 0620); },
         [](const KeyDir& k) {
             return "TLS: the key " + k.key + " is writable by group or others; make it private with: chmod 600 " +
                    k.key;
         }},
        {"key linked to a file others can read",
         [](const KeyDir& k) {
             link_key_elsewhere(k, k.scratch.file("elsewhere.key"));
             set_mode(k.scratch.file("elsewhere.key"), 0644);
         },
         key_readable},
        {"key is a directory",
         [](const KeyDir& k) {
             fs::remove(k.key);
             fs::create_directory(k.key);
         },
         [](const KeyDir& k) { return "TLS: the key " + k.key + " is a directory, not a regular file"; }},
        {"key is a link to /dev/zero",
         [](const KeyDir& k) {
             fs::remove(k.key);
             fs::create_symlink("/dev/zero", k.key);
         },
         [](const KeyDir& k) { return "TLS: the key " + k.key + " is a character device, not a regular file"; }},
        {"key is a named pipe",  // never opened: opening it would wait for a writer
         [](const KeyDir& k) {
             fs::remove(k.key);
             ASSERT_EQ(::mkfifo(k.key.c_str(), 0600), 0);
         },
         [](const KeyDir& k) { return "TLS: the key " + k.key + " is a named pipe, not a regular file"; }},
        {"certificate is a directory",
         [](const KeyDir& k) {
             fs::remove(k.crt);
             fs::create_directory(k.crt);
         },
         [](const KeyDir& k) { return "TLS: the certificate " + k.crt + " is a directory, not a regular file"; }},
    };
    for (const Refusal& refusal : refusals) {
        expect_refused_then_mended(refusal);
    }
}

// A file of another user, or a directory another user may fill, could hold
// anyone's identity. Root may change owners; others cannot set this up.
TEST(KeyDirectoryGuard, FilesOfAnotherOwnerAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const std::string me = user_name_of(::geteuid());
    const std::string other = user_name_of(other_uid);
    const auto owned = [&](const std::string& what, const std::string& path) {
        return "TLS: the " + what + " " + path + " is owned by another user (" + other +
               "); give it to the server's user with: chown " + me + " " + path;
    };
    const Refusal refusals[] = {
        {"directory", [](const KeyDir& k) { set_owner(k.dir, other_uid); },
         [&](const KeyDir& k) { return owned("key directory", k.dir); }},
        {"key", [](const KeyDir& k) { set_owner(k.key, other_uid); },
         [&](const KeyDir& k) { return owned("key", k.key); }},
        {"certificate", [](const KeyDir& k) { set_owner(k.crt, other_uid); },
         [&](const KeyDir& k) { return owned("certificate", k.crt); }},
        {"key linked to another user's file",
         [](const KeyDir& k) {
             link_key_elsewhere(k, k.scratch.file("elsewhere.key"));
             set_owner(k.scratch.file("elsewhere.key"), other_uid);
         },
         [&](const KeyDir& k) { return owned("key", k.key); }},
    };
    for (const Refusal& refusal : refusals) {
        expect_refused_then_mended(refusal);
    }
}

TEST(KeyDirectoryGuard, SafeModesAndLinksAreAccepted) {
    const std::pair<const char*, std::function<void(const KeyDir&)>> cases[] = {
        {"directory 0755", [](const KeyDir& k) { set_mode(k.dir, 0755); }},
        {"directory 0750", [](const KeyDir& k) { set_mode(k.dir, 0750); }},
        {"certificate 0664", [](const KeyDir& k) { set_mode(k.crt, 0664); }},
        {"certificate 0600", [](const KeyDir& k) { set_mode(k.crt, 0600); }},
        {"key 0400", [](const KeyDir& k) { set_mode(k.key, 0400); }},
        {"key linked to a private file",
         [](const KeyDir& k) { link_key_elsewhere(k, k.scratch.file("elsewhere.key")); }},
        {"directory reached by a link",
         [](const KeyDir& k) {
             fs::rename(k.dir, k.scratch.file("real-keys"));
             fs::create_directory_symlink(k.scratch.file("real-keys"), k.dir);
         }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        KeyDir k;
        setup(k);
        std::shared_ptr<tls::Context> context;
        EXPECT_EQ(error_of([&] { context = k.start(); }), "");
        ASSERT_TRUE(context);
        EXPECT_EQ(context->identity_pin(), k.pin);
    }
}

// Whatever the umask, what the server writes passes its own checks on the
// next start.
TEST(KeyDirectoryGuard, WhatIsWrittenPassesTheChecksWhateverTheUmask) {
    ScratchDir scratch;
    const std::string dir = scratch.file("keys");
    const mode_t saved = ::umask(0);
    const std::string pin = tls::make_server_context("", "", dir, "ravo-server")->identity_pin();
    fs::remove(dir + "/server.crt");  // a new certificate for the same key
    tls::make_server_context("", "", dir, "ravo-server");
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::stat(dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir + "/server.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir + "/server.crt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(tls::make_server_context("", "", dir, "ravo-server")->identity_pin(), pin);
}

// Nothing is made in a directory that others may write.
TEST(KeyDirectoryGuard, NoIdentityIsMadeInADirectoryOthersCanWrite) {
    ScratchDir scratch;
    const std::string dir = scratch.file("keys");
    fs::create_directory(dir);
    set_mode(dir, 0777);
    EXPECT_EQ(error_of([&] { tls::make_server_context("", "", dir, "ravo-server"); }),
              "TLS: the key directory " + dir + " is writable by group or others; make it private with: chmod 700 " +
                  dir);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(KeyDirectoryGuard, AKeyThatIsNoPemKeySaysSo) {
    const std::string garbage[] = {"not a key\n", "", std::string("\x30\x82\x01\x00", 4), "-----BEGIN PRIVATE"};
    for (const std::string& text : garbage) {
        for (const bool with_certificate : {true, false}) {
            SCOPED_TRACE(text + (with_certificate ? " with its certificate" : " without a certificate"));
            KeyDir k;
            const std::string certificate = read_file(k.crt);
            fs::remove(k.key);
            ASSERT_EQ(k.scratch.write("keys/server.key", text), k.key);
            set_mode(k.key, 0600);
            if (!with_certificate) {
                fs::remove(k.crt);
            }
            EXPECT_EQ(error_of([&] { k.start(); }),
                      "TLS: the key " + k.key + " is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)");
            if (with_certificate) {
                EXPECT_EQ(read_file(k.crt), certificate);
            }
        }
    }
    // A certificate where the key should be holds no private key either.
    KeyDir k;
    const Credential other = make_credential();
    k.scratch.write("keys/server.key", other.certificate_pem());
    EXPECT_EQ(error_of([&] { k.start(); }),
              "TLS: the key " + k.key + " is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)");
}

// A private key block that is damaged is a key that cannot be read, as
// before: the message of a key that does not match, or, without a
// certificate, of a key that cannot be read.
TEST(KeyDirectoryGuard, ADamagedKeyBlockIsStillAnUnreadableKey) {
    const std::string damaged = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    KeyDir k;
    k.scratch.write("keys/server.key", damaged);
    const std::string mismatch = "TLS: the key " + k.key + " does not match the certificate: ";
    const std::string message = error_of([&] { k.start(); });
    EXPECT_EQ(message.substr(0, mismatch.size()), mismatch);
    EXPECT_GT(message.size(), mismatch.size());
    fs::remove(k.crt);
    const std::string unreadable = "TLS: the key " + k.key + " cannot be read: ";
    EXPECT_EQ(error_of([&] { k.start(); }).substr(0, unreadable.size()), unreadable);
}

// Files given by name are the operator's to arrange (a key readable by a
// group of services, a key from a pipe): their modes are not checked, but
// a key that is no PEM key is named as such there too.
TEST(KeyDirectoryGuard, NamedFilesAreNotHeldToTheDirectoryRules) {
    ScratchDir dir;
    const Credential leaf = make_credential();
    const std::string crt = dir.write("leaf.crt", leaf.certificate_pem());
    const std::string key = dir.write("leaf.key", leaf.key_pem());
    set_mode(key, 0644);
    set_mode(crt, 0666);
    EXPECT_EQ(tls::make_server_context(crt, key, "", "ravo-server")->identity_pin(), leaf.pin());
    const std::string garbage = dir.write("garbage.key", "not a key\n");
    EXPECT_EQ(error_of([&] { tls::make_server_context(crt, garbage, "", "ravo-server"); }),
              "TLS: the key " + garbage + " is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)");
}

std::string pin_of_file(const std::string& path) {
    const std::string text = read_file(path);
    return tls::key_pin(tls::PemCertificateReader(text).next().get());
}

// Only a key lost beside its certificate is known to be a replaced
// identity; both gone cannot be told from a first start.
TEST(KeyDirectoryGuard, ALostKeyIsReportedWithThePinItReplaced) {
    KeyDir k;
    EXPECT_FALSE(k.start()->replaced_pin());  // reused

    fs::remove(k.key);
    const auto renewed = k.start();
    ASSERT_TRUE(renewed->replaced_pin());
    EXPECT_EQ(*renewed->replaced_pin(), k.pin);
    EXPECT_NE(renewed->identity_pin(), k.pin);
    EXPECT_EQ(renewed->identity_pin(), pin_of_file(k.crt));
    EXPECT_FALSE(k.start()->replaced_pin());  // and then reused

    fs::remove(k.crt);  // the key stays: a new certificate, the same pin
    EXPECT_FALSE(k.start()->replaced_pin());

    fs::remove(k.key);  // beside a certificate that holds none
    k.scratch.write("keys/server.crt", "damaged\n");
    const auto from_damaged = k.start();
    ASSERT_TRUE(from_damaged->replaced_pin());
    EXPECT_EQ(*from_damaged->replaced_pin(), "");

    fs::remove(k.key);
    fs::remove(k.crt);
    EXPECT_FALSE(k.start()->replaced_pin());
    ScratchDir fresh;
    EXPECT_FALSE(tls::make_server_context("", "", fresh.file("keys"), "ravo-server")->replaced_pin());
}

} // namespace
} // namespace ravo::test
