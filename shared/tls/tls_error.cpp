#include "shared/tls/tls_error.hpp"

#include <openssl/err.h>

namespace ravo::tls {

std::string tls_error_text() {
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
