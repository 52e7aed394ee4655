#pragma once

#include <string_view>

#include "shared/tls/openssl_ptr.hpp"

namespace ravo::tls {

// Reads the PEM certificates of a text one after the other, passing over
// text and blocks of other kinds between them.
class PemCertificateReader {
public:
    explicit PemCertificateReader(std::string_view text);

    // The next certificate, or null at the end of the text or at a damaged
    // certificate block. The reason stays in the TLS error queue.
    X509Ptr next();
    // Like next, but a damaged certificate block is passed over.
    X509Ptr next_skipping_damaged();

private:
    BioPtr bio_;
};

} // namespace ravo::tls
