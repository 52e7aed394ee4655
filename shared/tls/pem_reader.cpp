/*
 * Walks through PEM text with a memory BIO. Its read position is the reader's only state, so each
 * call goes on where the previous one stopped.
 */
#include "shared/tls/pem_reader.hpp"

#include <climits>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

PemCertificateReader::PemCertificateReader(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("TLS: PEM text too long");
    }
    // The BIO reads the caller's bytes in place without copying them, so the text must outlive the
    // reader.
    bio_.reset(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio_) {
        throw std::runtime_error("TLS: " + tls_error_text());
    }
}

X509Ptr PemCertificateReader::next() {
    return X509Ptr(PEM_read_bio_X509(bio_.get(), nullptr, nullptr, nullptr));
}

X509Ptr PemCertificateReader::next_skipping_damaged() {
    for (;;) {
        const long before = BIO_pending(bio_.get());
        X509Ptr certificate = next();
        if (certificate) {
            return certificate;
        }
        const unsigned long error = ERR_peek_last_error();
        const long after = BIO_pending(bio_.get());
        // Stops at the end of the text, when no further certificate block starts, or when the
        // failed read consumed nothing, which would otherwise repeat forever.
        if (after <= 0 || after == before ||
            (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)) {
            return nullptr;
        }
        clear_tls_errors();
    }
}

} // namespace ravo::tls
