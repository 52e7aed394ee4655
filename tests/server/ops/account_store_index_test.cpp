// The account store's flat tables: the line reported is the first malformed
// one in the file, be it a duplicate or a line that does not parse, and
// every account and token of a big store is found, and nothing else.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/ops/account_store.hpp"
#include "server/ops/token_digest.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::server {
namespace {

// The parsed store is discarded, so only the error raised on the way counts.
std::string parse_error(const std::string& accounts, const std::string& tokens) {
    return test::error_of([&] { AccountStore::parse(accounts, tokens); });
}

// The digests d1 and d2 are used in both orders, so no expected answer depends on which of them
// sorts lower.
TEST(AccountStoreIndex, TheFirstMalformedLineIsReported) {
    const std::string d1 = sha256_hex("ravo:1");
    const std::string d2 = sha256_hex("ravo:2");
    struct Case {
        std::string accounts;
        std::string tokens;
        std::string error;
    };
    const Case cases[] = {
        {"a open\nb open\na token\nbroken\n", "", "accounts line 3: duplicate account"},
        {"a open\nbroken\na token\n", "", "accounts line 2: expected NAME LOGIN"},
        {"a open\nb open\nb open\na open\n", "", "accounts line 3: duplicate account"},
        {"b open\na open\n# c\na open\nb open\n", "", "accounts line 4: duplicate account"},
        // The accounts come first, whatever is wrong with the tokens.
        {"a open\na open\n", "broken\n", "accounts line 2: duplicate account"},
        {"a open\n", d1 + " a\n" + d2 + " a\n" + d1 + " a\n" + d2 + " nobody\n", "tokens line 3: duplicate digest"},
        {"a open\n", d1 + " a\n" + d2 + " nobody\n" + d1 + " a\n", "tokens line 2: unknown account"},
        {"a open\n", d2 + " a\n" + d1 + " a\n" + d1 + " a\n" + d2 + " a\n", "tokens line 3: duplicate digest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accounts + "|" + c.tokens);
        EXPECT_EQ(parse_error(c.accounts, c.tokens), c.error);
    }
}

TEST(AccountStoreIndex, EveryEntryOfABigStoreIsFound) {
    constexpr int count = 50000;
    std::string accounts;
    std::string tokens;
    char name[16];
    // The two strides are independent, so all four mixes occur: u15 is token-only and has a
    // digest, u3 is token-only without one, u5 is open with one, and u1 is open without one.
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "u%d", i);
        accounts += std::string(name) + (i % 3 == 0 ? " token\n" : " open\n");
        if (i % 5 == 0) {
            tokens += sha256_hex("ravo:" + std::string(name)) + " " + name + "\n";
        }
    }
    const AccountStore store = AccountStore::parse(accounts, tokens);
    ASSERT_EQ(store.account_count(), static_cast<std::size_t>(count));
    ASSERT_EQ(store.token_count(), static_cast<std::size_t>(count / 5));
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "u%d", i);
        const LoginCheck plain = store.check(name, false);
        // An ASSERT ends the test at the first wrong entry instead of printing up to 50000
        // failures.
        ASSERT_EQ(plain.failure, i % 3 == 0 ? login_failure::refused : 0u) << name;
        ASSERT_EQ(plain.account, i % 3 == 0 ? "" : name);
        const LoginCheck token = store.check("ravo:" + std::string(name), true);
        ASSERT_EQ(token.failure, i % 5 == 0 ? 0u : login_failure::refused) << name;
        ASSERT_EQ(token.account, i % 5 == 0 ? name : "");
    }
    // Near misses of stored names: one past the last entry, another case, a leading zero, a bare
    // prefix.
    for (const char* absent : {"u50000", "u-1", "U1", "u01", "u", "v1"}) {
        EXPECT_EQ(store.check(absent, false).failure, login_failure::refused) << absent;
    }
    // An empty store finds nothing either.
    EXPECT_EQ(AccountStore().check("u1", false).failure, login_failure::refused);
    EXPECT_EQ(AccountStore().check("ravo:u0", true).failure, login_failure::refused);
}

} // namespace
} // namespace ravo::server
