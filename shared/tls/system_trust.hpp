#pragma once

#include <openssl/types.h>

namespace ravo::tls {

// Adds the platform's trusted root and intermediate certificates to a store:
// the TLS library's default certificate bundle (read one certificate at a
// time, so one that fails to load is skipped) and its default hashed
// certificate directory. The library's own SSL_CERT_FILE and SSL_CERT_DIR
// settings are honoured. Empties the TLS error queue.
void load_system_trust(X509_STORE* store);

} // namespace ravo::tls
