#pragma once

#include <openssl/types.h>

namespace ravo::tls {

// Adds the platform's trusted root and intermediate certificates to a store.
// Windows: every certificate of the system stores "ROOT" and "CA", decoded
// from its DER form. Elsewhere: the TLS library's default certificate bundle
// (read one certificate at a time, so one that fails to load is skipped) and
// its default hashed certificate directory; the library's own SSL_CERT_FILE
// and SSL_CERT_DIR settings are honoured. Certificates that do not decode or
// that the store refuses are skipped. Empties the TLS error queue.
void load_system_trust(X509_STORE* store);

} // namespace ravo::tls
