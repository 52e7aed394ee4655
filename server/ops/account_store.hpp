#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/ops/flat_index.hpp"

namespace ravo::server {

// Accounts and join tokens of the gameplay data directory (--data DIR).
//
// DIR/accounts (required), one account per line:
//     NAME LOGIN
//   NAME   1 to 32 bytes of A-Z a-z 0-9 '_' '.' '-': the account and the
//          player tag shown to other players; unique.
//   LOGIN  "open": the plain login text NAME logs in to the account;
//          "token": only a join token (DIR/tokens) does.
//
// DIR/tokens (optional), one join token per line:
//     DIGEST ACCOUNT
//   DIGEST   the SHA-256 of the whole token text, "ravo:" included, as 64
//            lower-case hexadecimal characters; unique. The token itself
//            is never stored.
//   ACCOUNT  a NAME of DIR/accounts.
//
// In both files fields are separated by spaces or tabs, a line ending in
// CR LF counts like one ending in LF, and empty lines and lines whose first
// non-blank byte is '#' are ignored.

// The largest data file read (either file); a bigger one is refused.
inline constexpr std::size_t max_data_file_bytes = 16u << 20;

// Failure codes of a Login's Result (0 is success).
namespace login_failure {
inline constexpr std::uint64_t malformed = 2;        // empty login text, or one holding control bytes
inline constexpr std::uint64_t refused = 11;         // unknown account, wrong token, token-only account
inline constexpr std::uint64_t token_needs_tls = 12; // a join token over a plain connection
inline constexpr std::uint64_t already_logged_in = 13;
inline constexpr std::uint64_t account_in_use = 14;  // logged in on another connection
} // namespace login_failure

struct LoginCheck {
    std::uint64_t failure = 0;  // 0: accepted
    std::string account;        // the account name when accepted
};

class AccountStore {
public:
    AccountStore() = default;

    // Reads DIR/accounts and DIR/tokens (regular files of at most
    // max_data_file_bytes; DIR/tokens may be missing). Raises
    // std::runtime_error "cannot read PATH: REASON", "PATH: not a regular
    // file", "PATH: larger than N bytes" or "PATH line N: WHAT" for a
    // malformed line.
    static AccountStore load(const std::string& directory);

    // The same from the two files' texts; `accounts_name` and `tokens_name`
    // appear in the messages.
    static AccountStore parse(std::string_view accounts_text, std::string_view tokens_text,
                              const std::string& accounts_name = "accounts",
                              const std::string& tokens_name = "tokens");

    // Checks a login text. A text beginning with "ravo:" is a join token:
    // accepted only when `secure` and its digest is listed. Any other text
    // must be the name of an "open" account.
    LoginCheck check(std::string_view login, bool secure) const;

    std::size_t account_count() const { return accounts_.size(); }
    std::size_t token_count() const { return tokens_.size(); }

private:
    struct Account {
        std::uint32_t name_offset;  // in names_
        std::uint8_t name_length;
        bool open;                  // the plain login text NAME logs in
    };
    struct Token {
        std::array<unsigned char, 32> digest;
        std::uint32_t account;      // position in accounts_
    };

    std::string_view name_of(std::uint32_t account) const;
    std::uint32_t find_account(std::string_view name) const;

    // A million accounts take about 23 bytes each (their names included).
    std::string names_;              // every account's name, one after another
    std::vector<Account> accounts_;  // in the order of the file
    FlatIndex account_index_;        // accounts_ by name
    std::vector<Token> tokens_;
    FlatIndex token_index_;          // tokens_ by digest
};

// Whether `name` is a valid account name (see above).
bool is_account_name(std::string_view name);

} // namespace ravo::server
