/*
 * Gathers the gameplay login from a launcher record on standard input or from a file, and refuses
 * unsuitable combinations. The checks are separate functions because they need different moments:
 * the input and loopback checks come before standard input is read, and the join token check comes
 * after the login has been loaded. Each refusal is an exception, so a caller that gets past a
 * check can rely on it.
 */
#include "client/app/login_inputs.hpp"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "shared/platform/console.hpp"
#include "shared/platform/descriptor_output.hpp"
#include "shared/platform/files.hpp"

namespace ravo {

// The match is case-sensitive and at the start only; an empty login is not a join token.
bool is_join_token(std::string_view login) {
    return login.starts_with(join_token_prefix);
}

void check_login_option(std::string_view login) {
    if (is_join_token(login)) {
        throw std::runtime_error("join tokens are passed with --login-file, never on the command line");
    }
}

// This covers only --login-stdin; --login together with --login-file is refused later, by
// apply_login_file.
void check_login_inputs(const Options& options) {
    if (options.login_stdin &&
        (options.query || !options.login.empty() || !options.login_file.empty())) {
        throw std::runtime_error("choose one gameplay login input and a joining client");
    }
}

void check_login_loopback(const Options& options) {
    const net::TransportOptions& transport = options.transport_options;
    if (!options.login_stdin || transport.transport != "tcp") return;
    if (!transport.tls_pin.empty() || !transport.tls_ca.empty()) return;
    // The host is compared as text and not resolved, so "localhost" is refused as well.
    if (transport.host != "127.0.0.1" && transport.host != "::1") {
        throw std::runtime_error("runtime login requires loopback TCP or authenticated Tarn");
    }
}

namespace {

// Peeks at the next byte of `in` without consuming it; EOF at its end.
int peek(std::FILE* in) {
    // One pushed-back byte is all that ungetc guarantees, and one is enough to look past a
    // carriage return.
    const int next = std::getc(in);
    if (next != EOF) std::ungetc(next, in);
    return next;
}

} // namespace

std::string read_login_record(std::FILE* in) {
    std::string login;
    for (;;) {
        const int next = std::getc(in);
        // The end of input also ends the record, so a last line without a newline is accepted.
        if (next == EOF) break;
        // As an unsigned value, a UTF-8 byte from 0x80 up stays above the control character test
        // below.
        auto byte = static_cast<unsigned char>(next);
        if (byte == '\n') break;
        // Only a carriage return right before the newline is dropped. A lone one falls through and
        // is refused as a control character.
        if (byte == '\r' && peek(in) == '\n') continue;
        if (byte < 0x20 || login.size() >= max_login_bytes) {
            throw std::runtime_error("invalid launcher login record");
        }
        login.push_back(static_cast<char>(byte));
    }
    if (login.empty()) throw std::runtime_error("missing launcher login record");
    return login;
}

void read_login_record(Options& options) {
    if (stdin_is_console()) {
        throw std::runtime_error("launcher login requires redirected standard input");
    }
    options.login = read_login_record(stdin);
}

std::string read_login_file(const std::string& path, LineOutput& warnings) {
    namespace fs = std::filesystem;
    const fs::path file = platform::file_path(path);
    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    // Thrown before the deletion below, so a directory or other special file is left in place.
    if (ec || !fs::is_regular_file(status)) {
        throw std::runtime_error("--login-file: no such file");
    }

    std::uintmax_t size = fs::file_size(file, ec);
    // The limit is on the whole file: a short first line in a 5000-byte file is still refused.
    bool too_large = ec || size > max_login_bytes;
    std::string text;
    if (!too_large) {
        const platform::ReadFile in(platform::open_for_reading(path));
        if (in) {
            // One byte more than allowed: a file that grew since its size was
            // taken is refused rather than cut short.
            std::string head(max_login_bytes + 1, '\0');
            head.resize(std::fread(head.data(), 1, head.size(), in.get()));
            std::size_t end = head.find('\n');
            if (end != std::string::npos) head.resize(end);
            // Reached when all 4097 bytes were read without a newline among them.
            if (head.size() > max_login_bytes) {
                too_large = true;
            } else {
                text = std::move(head);
            }
        }
    }

    // Deletes before the errors below are thrown, so a refused login does not stay on disk.
    if (!platform::remove_file(path)) warnings.write("warning: could not delete the login file\n");

    if (too_large) throw std::runtime_error("--login-file: larger than 4 KiB");
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // A file that could not be opened ends here too, since its text was never filled.
    if (text.empty()) throw std::runtime_error("--login-file: empty");
    return text;
}

void apply_login_file(Options& options) {
    if (!options.login.empty()) throw std::runtime_error("use --login or --login-file, not both");
    DescriptorOutput standard_error(2);
    options.login = read_login_file(options.login_file, standard_error);
}

void check_join_token_tls(const Options& options) {
    const net::TransportOptions& transport = options.transport_options;
    if (is_join_token(options.login) && transport.tls_pin.empty() && transport.tls_ca.empty()) {
        throw std::runtime_error(
            "a Ravo login needs a verified TLS connection: pass --tls-pin (or --tls-ca)");
    }
}

} // namespace ravo
