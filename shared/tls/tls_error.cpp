#include "shared/tls/tls_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace ravo::tls {

std::string tls_error_text() {
    // The library's texts for its TLS reasons, loaded once per process.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) {
            text += "; ";
        }
        text += line;
    }
    return text;
}

void clear_tls_errors() { ERR_clear_error(); }

} // namespace ravo::tls
