/*
 * Checks the account store from text to login answer: accounts and token digests are parsed from
 * strings or loaded from a directory, then logins are checked against the result. Tokens are
 * written to the data only as SHA-256 digests, so the tests hash the clear token when building the
 * input and present the clear token when logging in. Malformed input is judged by the exact error
 * message, which carries the file and the line. The loading tests put real files, directories and
 * a pipe on disk, and replace them step by step, so the order of those steps matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/ops/account_store.hpp"
#include "server/ops/token_digest.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::server {
namespace {

// The prefix is part of what is hashed: the digest covers the whole string, "ravo:" included.
const std::string demo_token = "ravo:test-token-1";

// The text mixes the accepted layouts: CRLF line ends, a blank line, leading and trailing blanks,
// and a tab between fields. Three accounts remain, and alice can enter only with the token.
AccountStore sample() {
    return AccountStore::parse("# accounts\r\ndemo open\r\n\n  alice\ttoken  \nbob open\n",
                               "# tokens\n" + sha256_hex(demo_token) + " alice\n");
}

std::string parse_error(const std::string& accounts, const std::string& tokens) {
    try {
        AccountStore::parse(accounts, tokens);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // Text that parses gives an empty string, so a case expecting a message fails if the error
    // never comes.
    return "";
}

TEST(TokenDigest, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
    // One character short, then the right length in the wrong case: both length and lower case are
    // required.
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
}

TEST(AccountStore, ParsesAccountsAndTokens) {
    const AccountStore store = sample();
    EXPECT_EQ(store.account_count(), 3u);
    EXPECT_EQ(store.token_count(), 1u);
}

TEST(AccountStore, LoginChecks) {
    const AccountStore store = sample();
    struct Case {
        std::string login;
        bool secure;
        std::uint64_t failure;
        std::string account;
    };
    // The same known token gives alice with the secure flag and token_needs_tls without it. The
    // flag does not open a token-only account by its name: alice is still refused.
    const Case cases[] = {
        {"demo", false, 0, "demo"},
        {"bob", true, 0, "bob"},
        {demo_token, true, 0, "alice"},
        {demo_token, false, login_failure::token_needs_tls, ""},
        {"ravo:wrong", true, login_failure::refused, ""},
        {"alice", true, login_failure::refused, ""},   // token-only account
        {"nobody", false, login_failure::refused, ""},
        {"Demo", false, login_failure::refused, ""},   // names are case-sensitive
        {"RAVO:test-token-1", true, login_failure::refused, ""},
        {"", false, login_failure::malformed, ""},
        {"de\tmo", false, login_failure::malformed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        const LoginCheck check = store.check(c.login, c.secure);
        EXPECT_EQ(check.failure, c.failure);
        EXPECT_EQ(check.account, c.account);
    }
}

// Only the bytes below 0x20 and 0x7F make a login malformed: a space, and
// every byte from 0x80 on (UTF-8), belong to logins and join tokens like
// any letter.
TEST(AccountStore, OnlyC0BytesAndDeleteMakeALoginMalformed) {
    const std::string spaced = "ravo:a token with spaces";
    // The byte 0xFF never occurs in valid UTF-8, so this token also shows that logins are not
    // checked for valid encoding.
    const std::string accented = "ravo:caf\xC3\xA9-\xFF";
    const AccountStore store = AccountStore::parse(
        "demo open\nalice token\n", sha256_hex(spaced) + " alice\n" + sha256_hex(accented) + " alice\n");
    struct Case {
        std::string login;
        std::uint64_t failure;
        std::string account;
    };
    // The refused cases are well formed but match nothing, including 0x7E, the last byte before
    // DEL. The login with a zero byte needs its length given, or the string would end at "de". The
    // literal after \x01 is split because "d" and "e" are hexadecimal digits and would join the
    // escape.
    const Case cases[] = {
        {spaced, 0, "alice"},
        {accented, 0, "alice"},
        {"ravo: ", login_failure::refused, ""},
        {" ", login_failure::refused, ""},
        {"de mo", login_failure::refused, ""},
        {"demo ", login_failure::refused, ""},
        {"demo\x80", login_failure::refused, ""},
        {"demo\x7E", login_failure::refused, ""},
        {std::string("de\0mo", 5), login_failure::malformed, ""},
        {"demo\x1F", login_failure::malformed, ""},
        {"\x01" "demo", login_failure::malformed, ""},
        {"demo\r", login_failure::malformed, ""},
        {"demo\x7F", login_failure::malformed, ""},
        {"ravo:a token\x7Fwith spaces", login_failure::malformed, ""},
    };
    for (const Case& c : cases) {
        // Prints control bytes in escaped form, so a failing case can be read.
        SCOPED_TRACE(testing::PrintToString(c.login));
        const LoginCheck check = store.check(c.login, true);
        EXPECT_EQ(check.failure, c.failure);
        EXPECT_EQ(check.account, c.account);
    }
}

TEST(AccountStore, MalformedLinesNameFileAndLine) {
    const std::string digest = sha256_hex("ravo:x");
    EXPECT_EQ(parse_error("demo open extra\n", ""), "accounts line 1: expected NAME LOGIN");
    EXPECT_EQ(parse_error("# c\nde/mo open\n", ""), "accounts line 2: invalid account name");
    EXPECT_EQ(parse_error(std::string(33, 'a') + " open\n", ""), "accounts line 1: invalid account name");
    EXPECT_EQ(parse_error("demo maybe\n", ""), "accounts line 1: LOGIN must be open or token");
    // The name alone makes a duplicate; a different LOGIN does not excuse it.
    EXPECT_EQ(parse_error("demo open\ndemo token\n", ""), "accounts line 2: duplicate account");
    EXPECT_EQ(parse_error("demo open\n", "ravo:x demo\n"),
              "tokens line 1: DIGEST must be 64 lower-case hexadecimal characters");
    EXPECT_EQ(parse_error("demo open\n", digest + " eve\n"), "tokens line 1: unknown account");
    EXPECT_EQ(parse_error("demo open\n", digest + " demo\n" + digest + " demo\n"),
              "tokens line 2: duplicate digest");
}

TEST(AccountStore, LoadsTheDataDirectory) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ravo_accounts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_THROW(AccountStore::load(dir.string()), std::runtime_error);  // no accounts file
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load that follows.
    std::ofstream(dir / "accounts") << "demo open\n";
    const AccountStore without_tokens = AccountStore::load(dir.string());
    // A missing tokens file means no tokens, whereas a missing accounts file is an error.
    EXPECT_EQ(without_tokens.token_count(), 0u);
    std::ofstream(dir / "tokens") << sha256_hex(demo_token) << " demo\n";
    const AccountStore store = AccountStore::load(dir.string());
    EXPECT_EQ(store.check(demo_token, true).account, "demo");
    std::filesystem::remove_all(dir);
}

std::string load_error(const std::string& directory) {
    return test::error_of([&] { AccountStore::load(directory); });
}

// Each data file is a bounded regular file, and every error names the file
// it is about.
TEST(AccountStore, DataFilesAreBoundedRegularFiles) {
    const test::ScratchDir scratch;
    const std::string dir = scratch.path().string();
    // Neither file exists yet; accounts is the one named.
    EXPECT_EQ(load_error(dir), "cannot read " + dir + "/accounts: No such file or directory");

    std::filesystem::create_directory(dir + "/accounts");
    EXPECT_EQ(load_error(dir), dir + "/accounts: not a regular file");
    std::filesystem::remove(dir + "/accounts");

    // Accounts must be good from here on, since its errors are told before those of tokens.
    scratch.write("accounts", "demo open\n");
    std::filesystem::create_directory(dir + "/tokens");
    EXPECT_EQ(load_error(dir), dir + "/tokens: not a regular file");
    std::filesystem::remove(dir + "/tokens");

    ASSERT_EQ(::mkfifo((dir + "/tokens").c_str(), 0600), 0);  // no writer: must not wait for one
    EXPECT_EQ(load_error(dir), dir + "/tokens: not a regular file");
    std::filesystem::remove(dir + "/tokens");

    std::filesystem::create_symlink("/dev/zero", dir + "/tokens");  // endless: never read
    EXPECT_EQ(load_error(dir), dir + "/tokens: not a regular file");
    std::filesystem::remove(dir + "/tokens");

    // The limit is inclusive: 16777217 bytes are refused for size, while 16777216 get as far as
    // the parser. Growing the file by resizing avoids writing 16 MiB.
    std::filesystem::resize_file(scratch.write("tokens", ""), max_data_file_bytes + 1);  // sparse
    EXPECT_EQ(load_error(dir), dir + "/tokens: larger than 16777216 bytes");
    std::filesystem::resize_file(dir + "/tokens", max_data_file_bytes);
    // At the limit it is read: all zero bytes, one line without fields' blanks.
    EXPECT_EQ(load_error(dir), dir + "/tokens line 1: expected DIGEST ACCOUNT");

    scratch.write("tokens", "# ok\n" + sha256_hex(demo_token) + " demo\n" + sha256_hex(demo_token) + " x\n");
    EXPECT_EQ(load_error(dir), dir + "/tokens line 3: unknown account");
    scratch.write("accounts", "demo open\n\n\nbad name!\n");
    EXPECT_EQ(load_error(dir), dir + "/accounts line 4: LOGIN must be open or token");
}

TEST(AccountStore, SampleDataDirectoryLoads) {
    // The macro must expand to a string literal, because it is joined to the path by literal
    // concatenation.
    const AccountStore store = AccountStore::load(RAVO_SOURCE_DIR "/examples/data");
    EXPECT_EQ(store.check("demo", false).failure, 0u);
    EXPECT_EQ(store.check("ravo:demo-join-token-not-a-secret", true).account, "alice");
}

} // namespace
} // namespace ravo::server
