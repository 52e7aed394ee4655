/*
 * Reads the account and token files into one compact store and answers login texts from it. load()
 * reads both files whole and passes them to parse(), which splits lines with for_each_record(),
 * appends entries and only then builds a hash index over each list. Accounts must be indexed
 * before tokens are read, because a token line is resolved to an account position through
 * find_account(). The indexes hold positions, so the entry vectors must keep their order once
 * parse() is done. check() uses the same indexes and changes nothing.
 */
#include "server/ops/account_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "server/ops/token_digest.hpp"

namespace ravo::server {
namespace {

constexpr std::string_view token_prefix = "ravo:";

// A malformed line: its number (0: none) and what is wrong with it.
struct LineFault {
    std::size_t number = 0;
    const char* what = "";
};

// Splits the meaningful lines of a data file into fields; calls `line_fn`
// with the line number and the fields. Stops at the first line `line_fn`
// finds malformed (it returns what is wrong, or nullptr) and returns it.
template <typename LineFn>
LineFault for_each_record(std::string_view text, LineFn line_fn) {
    std::size_t number = 0;
    std::size_t start = 0;
    // The fields are views into `text`, and the vector is reused for each line, so line_fn must
    // copy what it keeps.
    std::vector<std::string_view> fields;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        fields.clear();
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
        // Each stored field has at least one byte, so front().front() is valid once empty() is
        // ruled out. A '#' later in a line starts no comment: "bob open # x" yields four fields.
        if (fields.empty() || fields.front().front() == '#') {
            continue;
        }
        if (const char* what = line_fn(number, fields)) {
            return {number, what};
        }
    }
    return {};
}

std::uint64_t name_hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// A SHA-256 digest is as good a hash of itself as any.
std::uint64_t digest_hash(const std::array<unsigned char, 32>& digest) {
    std::uint64_t hash = 0;
    // Takes the first 8 of the 32 bytes. Digests that share them merely collide, as the lookups
    // compare the whole digest.
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
}

// The bytes of 64 lower-case hexadecimal characters (is_sha256_hex).
std::array<unsigned char, 32> digest_bytes(std::string_view hex) {
    // Nothing is checked here: a shorter text would be read past its end. For example "7f" gives 7
    // << 4 | 15, which is 127.
    const auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::array<unsigned char, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return digest;
}

[[noreturn]] void line_error(const std::string& file, std::size_t number, std::string_view what) {
    throw std::runtime_error(file + " line " + std::to_string(number) + ": " + std::string(what));
}

// strerror's text, from strerror_r: the files are also read on the
// reloader's thread.
std::string system_error_text(int error_number) {
    char buffer[256];
    return ::strerror_r(error_number, buffer, sizeof buffer);  // the GNU form returns the text
}

// Reads a data file whole: a regular file of at most max_data_file_bytes.
// A missing file that is not `required` reads as empty. Opening does not wait for a writer (a FIFO is refused
// after the open, not read).
std::string read_data_file(const std::string& path, bool required) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since building the message can change errno.
        const int error_number = errno;
        if (error_number == ENOENT && !required) {
            return {};
        }
        throw std::runtime_error("cannot read " + path + ": " + system_error_text(error_number));
    }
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
    // st_size is only a first guess. A 100-byte file fills the buffer, which grows to 4196 so that
    // the next read can return 0 for the end; with no room left, a zero-length read would look
    // like the end too.
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (text.size() > max_data_file_bytes) {
                throw std::runtime_error(too_large);  // it grew while being read
            }
            // One byte beyond the limit is allowed in the buffer: a file of exactly the limit then
            // reads to its end, while a larger one fills that byte and is refused above.
            text.resize(std::min<std::size_t>(max_data_file_bytes + 1, text.size() + 4096));
        }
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

bool free_of_control_bytes(std::string_view text) {
    for (char c : text) {
        // As plain char, bytes from 0x80 up may be negative and would be caught by the test below
        // 0x20; as unsigned they pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_account_name(std::string_view name) {
    // The limit of 32 also lets parse() keep the length in one byte.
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

// Each file is read in order; the first malformed line is the one reported,
// a duplicate being found once the lines before it are all in.
AccountStore AccountStore::parse(std::string_view accounts_text, std::string_view tokens_text,
                                 const std::string& accounts_name, const std::string& tokens_name) {
    AccountStore store;
    // Room for as many entries as a file of its size can hold (an account
    // line takes at least 7 bytes, a token line 67), so that nothing is
    // copied as they come: what is not used is never touched.
    std::vector<std::uint32_t> lines;  // the line of each entry
    // The shortest account line is a one-byte name, a space, "open" and a line feed, 7 bytes; the
    // added 1 covers a last line without its line feed. So "a open\nb open", 13 bytes, gives 13 /
    // 7 + 1 = 2.
    lines.reserve(accounts_text.size() / 7 + 1);
    store.accounts_.reserve(accounts_text.size() / 7 + 1);
    store.names_.reserve(accounts_text.size());
    store.tokens_.reserve(tokens_text.size() / 67 + 1);
    const LineFault account_fault =
        for_each_record(accounts_text, [&](std::size_t number, const std::vector<std::string_view>& fields) -> const char* {
            if (fields.size() != 2) {
                return "expected NAME LOGIN";
            }
            if (!is_account_name(fields[0])) {
                return "invalid account name";
            }
            if (fields[1] != "open" && fields[1] != "token") {
                return "LOGIN must be open or token";
            }
            // The offset is the length of names_ before the append, so this must come first: "bob"
            // then "al" get offsets 0 and 3. A text of at most max_data_file_bytes keeps it well
            // within 32 bits.
            store.accounts_.push_back({static_cast<std::uint32_t>(store.names_.size()),
                                       static_cast<std::uint8_t>(fields[0].size()), fields[1] == "open"});
            store.names_.append(fields[0]);
            lines.push_back(static_cast<std::uint32_t>(number));
            return nullptr;
        });
    store.names_.shrink_to_fit();
    store.accounts_.shrink_to_fit();
    store.account_index_ = FlatIndex(store.accounts_.size());
    for (std::uint32_t i = 0; i < store.accounts_.size(); ++i) {
        const std::string_view name = store.name_of(i);
        const std::uint32_t held = store.account_index_.insert(
            name_hash(name), i, [&](std::uint32_t other) { return store.name_of(other) == name; });
        if (held != FlatIndex::none) {
            line_error(accounts_name, lines[i], "duplicate account");
        }
    }
    if (account_fault.number != 0) {
        line_error(accounts_name, account_fault.number, account_fault.what);
    }

    lines.clear();
    const LineFault token_fault =
        for_each_record(tokens_text, [&](std::size_t number, const std::vector<std::string_view>& fields) -> const char* {
            if (fields.size() != 2) {
                return "expected DIGEST ACCOUNT";
            }
            if (!is_sha256_hex(fields[0])) {
                return "DIGEST must be 64 lower-case hexadecimal characters";
            }
            const std::uint32_t account = store.find_account(fields[1]);
            if (account == FlatIndex::none) {
                return "unknown account";
            }
            store.tokens_.push_back({digest_bytes(fields[0]), account});
            lines.push_back(static_cast<std::uint32_t>(number));
            return nullptr;
        });
    store.tokens_.shrink_to_fit();
    store.token_index_ = FlatIndex(store.tokens_.size());
    for (std::uint32_t i = 0; i < store.tokens_.size(); ++i) {
        const auto& digest = store.tokens_[i].digest;
        const std::uint32_t held = store.token_index_.insert(
            digest_hash(digest), i, [&](std::uint32_t other) { return store.tokens_[other].digest == digest; });
        if (held != FlatIndex::none) {
            line_error(tokens_name, lines[i], "duplicate digest");
        }
    }
    if (token_fault.number != 0) {
        line_error(tokens_name, token_fault.number, token_fault.what);
    }
    return store;
}

std::string_view AccountStore::name_of(std::uint32_t account) const {
    // `account` must be a valid position; FlatIndex::none is not accepted. The returned view
    // points into names_ and lasts no longer than it does.
    const Account& entry = accounts_[account];
    return std::string_view(names_).substr(entry.name_offset, entry.name_length);
}

std::uint32_t AccountStore::find_account(std::string_view name) const {
    return account_index_.find(name_hash(name), [&](std::uint32_t account) { return name_of(account) == name; });
}

LoginCheck AccountStore::check(std::string_view login, bool secure) const {
    LoginCheck result;
    if (login.empty() || !free_of_control_bytes(login)) {
        result.failure = login_failure::malformed;
        return result;
    }
    // An account name cannot hold ':', so no name is shadowed by this branch. For a login shorter
    // than the prefix, substr() returns what there is and does not throw.
    if (login.substr(0, token_prefix.size()) == token_prefix) {
        // Decided before the digest is looked up, so the answer is the same for listed and
        // unlisted tokens.
        if (!secure) {
            result.failure = login_failure::token_needs_tls;
            return result;
        }
        const auto digest = digest_bytes(sha256_hex(login));
        const std::uint32_t token = token_index_.find(
            digest_hash(digest), [&](std::uint32_t held) { return tokens_[held].digest == digest; });
        if (token == FlatIndex::none) {
            result.failure = login_failure::refused;
            return result;
        }
        // The account's `open` flag is not consulted: a token logs in to either kind of account.
        // The name is copied into the result, so it outlives the store.
        result.account = name_of(tokens_[token].account);
        return result;
    }
    const std::uint32_t account = find_account(login);
    // An unknown name and a token-only account give the same failure. The test for none must come
    // first, as it guards the subscript.
    if (account == FlatIndex::none || !accounts_[account].open) {
        result.failure = login_failure::refused;
        return result;
    }
    result.account = name_of(account);
    return result;
}

} // namespace ravo::server
