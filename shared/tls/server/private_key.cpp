#include "shared/tls/server/private_key.hpp"

#include <stdexcept>
#include <string_view>

#include <openssl/pem.h>

#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

namespace {

// Never asks for a pass phrase (an encrypted key simply fails to load).
int no_pass_phrase(char*, int, int, void*) { return -1; }

// Whether some "-----BEGIN ...PRIVATE KEY-----" line opens a block: the
// unencrypted PKCS #8 form, its encrypted form, or a traditional RSA, EC
// or DSA key.
bool has_private_key_block(std::string_view text) {
    constexpr std::string_view begin = "-----BEGIN ";
    constexpr std::string_view dashes = "-----";
    constexpr std::string_view suffix = "PRIVATE KEY";
    for (std::size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
        const std::size_t label = at + begin.size();
        const std::size_t close = text.find(dashes, label);
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view name = text.substr(label, close - label);
        if (name.find('\n') == std::string_view::npos && name.size() >= suffix.size() &&
            name.substr(name.size() - suffix.size()) == suffix) {
            return true;
        }
    }
    return false;
}

bool is_encrypted(std::string_view text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

} // namespace

KeyPtr read_private_key(const std::string& text, const std::string& path) {
    KeyPtr key;
    if (BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); bio) {
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr));
    }
    if (key) {
        return key;
    }
    if (is_encrypted(text)) {
        clear_tls_errors();
        throw std::runtime_error("TLS: the key " + path +
                                 " is encrypted; the server needs it unencrypted (openssl pkey -in " + path +
                                 " -out NEW.key), readable by its owner only");
    }
    if (!has_private_key_block(text)) {
        clear_tls_errors();
        throw std::runtime_error("TLS: the key " + path +
                                 " is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)");
    }
    return key;
}

} // namespace ravo::tls
