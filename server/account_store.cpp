/*
 * Turns two text files into lookup tables and checks login strings against them. load reads both
 * files whole under a size cap and hands them to parse, which fills open_login_ (account name to
 * whether the bare name may log in) and tokens_ (digest to account). Accounts are parsed first,
 * because a token line must name an account already in the table. Bad files raise
 * std::runtime_error, whereas check reports a bad login in its result and changes nothing.
 */
#include "server/account_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "server/token_digest.hpp"

namespace ravo::server {
namespace {

constexpr std::string_view token_prefix = "ravo:";

// Splits the meaningful lines of a data file into fields; calls `line_fn`
// with the line number and the fields.
template <typename LineFn>
void for_each_record(std::string_view text, LineFn line_fn) {
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A last line without a newline ends at the end of the text; start then becomes size +
            // 1, which ends the loop.
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that error messages give the
        // position in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::vector<std::string_view> fields;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') {
                ++j;
            }
            if (j > i) {
                fields.push_back(line.substr(i, j - i));
            }
            i = j;
        }
        // Only a line whose first field starts with '#' is a comment: "alice open #x" yields three
        // fields, which parse refuses.
        if (fields.empty() || fields.front().front() == '#') {
            continue;
        }
        line_fn(number, fields);
    }
}

[[noreturn]] void line_error(const std::string& file, std::size_t number, std::string_view what) {
    throw std::runtime_error(file + " line " + std::to_string(number) + ": " + std::string(what));
}

std::string system_error_text(int error_number) {
    return std::strerror(error_number);
}

// Reads a data file whole: a regular file of at most max_data_file_bytes.
// A missing file that is not `required` reads as empty. Opening does not wait for a writer (a FIFO is refused
// after the open, not read).
std::string read_data_file(const std::string& path, bool required) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error_number = errno;
        if (error_number == ENOENT && !required) {
            return {};
        }
        throw std::runtime_error("cannot read " + path + ": " + system_error_text(error_number));
    }
    // Closes the descriptor on every way out below, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw std::runtime_error("cannot read " + path + ": " + system_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error(path + ": not a regular file");
    }
    const std::string too_large =
        path + ": larger than " + std::to_string(max_data_file_bytes) + " bytes";
    if (static_cast<std::uint64_t>(info.st_size) > max_data_file_bytes) {
        throw std::runtime_error(too_large);
    }
    // The size from fstat is only a first guess. For a 10-byte file the first read can fill all 10
    // bytes, the buffer then grows to 4106, and the next read returns 0 and ends the loop.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (text.size() > max_data_file_bytes) {
                throw std::runtime_error(too_large);  // it grew while being read
            }
            // Growth stops one byte past the limit: if that byte gets filled too, the file is too
            // large, and no more of it need be read.
            text.resize(std::min<std::size_t>(max_data_file_bytes + 1, text.size() + 4096));
        }
        // The step above leaves room for at least one byte, so a result of 0 can only mean end of
        // file.
        const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::runtime_error("cannot read " + path + ": " + system_error_text(errno));
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > max_data_file_bytes) {
        throw std::runtime_error(too_large);
    }
    text.resize(size);
    return text;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative, compare below 0x20
// and be refused. As written, they pass.
bool free_of_control_bytes(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

// A colon is not allowed, so no account name can start with token_prefix and be taken for a token
// by check.
bool is_account_name(std::string_view name) {
    if (name.empty() || name.size() > 32) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

AccountStore AccountStore::load(const std::string& directory) {
    const std::string accounts_path = directory + "/accounts";
    const std::string tokens_path = directory + "/tokens";
    const std::string accounts = read_data_file(accounts_path, true);
    const std::string tokens = read_data_file(tokens_path, false);
    return parse(accounts, tokens, accounts_path, tokens_path);
}

AccountStore AccountStore::parse(std::string_view accounts_text, std::string_view tokens_text,
                                 const std::string& accounts_name, const std::string& tokens_name) {
    AccountStore store;
    for_each_record(accounts_text, [&](std::size_t number, const std::vector<std::string_view>& fields) {
        if (fields.size() != 2) {
            line_error(accounts_name, number, "expected NAME LOGIN");
        }
        if (!is_account_name(fields[0])) {
            line_error(accounts_name, number, "invalid account name");
        }
        if (fields[1] != "open" && fields[1] != "token") {
            line_error(accounts_name, number, "LOGIN must be open or token");
        }
        if (!store.open_login_.emplace(std::string(fields[0]), fields[1] == "open").second) {
            line_error(accounts_name, number, "duplicate account");
        }
    });
    for_each_record(tokens_text, [&](std::size_t number, const std::vector<std::string_view>& fields) {
        if (fields.size() != 2) {
            line_error(tokens_name, number, "expected DIGEST ACCOUNT");
        }
        if (!is_sha256_hex(fields[0])) {
            line_error(tokens_name, number, "DIGEST must be 64 lower-case hexadecimal characters");
        }
        // Only existence is asked for, so an account marked open may have tokens as well.
        if (store.open_login_.find(fields[1]) == store.open_login_.end()) {
            line_error(tokens_name, number, "unknown account");
        }
        // The digest is the key: one account may have several tokens, but a digest leads to one
        // account.
        if (!store.tokens_.emplace(std::string(fields[0]), std::string(fields[1])).second) {
            line_error(tokens_name, number, "duplicate digest");
        }
    });
    return store;
}

LoginCheck AccountStore::check(std::string_view login, bool secure) const {
    LoginCheck result;
    if (login.empty() || !free_of_control_bytes(login)) {
        result.failure = login_failure::malformed;
        return result;
    }
    if (login.substr(0, token_prefix.size()) == token_prefix) {
        // Tested before the lookup, so the answer on an insecure connection is the same whether or
        // not the token exists.
        if (!secure) {
            result.failure = login_failure::token_needs_tls;
            return result;
        }
        // The digest is taken over the whole login, "ravo:" included; entries in the tokens file
        // must be computed the same way to match.
        const auto found = tokens_.find(sha256_hex(login));
        if (found == tokens_.end()) {
            result.failure = login_failure::refused;
            return result;
        }
        result.account = found->second;
        return result;
    }
    const auto found = open_login_.find(login);
    // An unknown name and a token-only account get the same answer. With "carol token" in the
    // file, the login "carol" is refused just like a name that is not listed.
    if (found == open_login_.end() || !found->second) {
        result.failure = login_failure::refused;
        return result;
    }
    result.account = found->first;
    return result;
}

} // namespace ravo::server
