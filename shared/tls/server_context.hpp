#pragma once

#include <memory>
#include <string>

#include "shared/tls/context.hpp"

namespace ravo::tls {

// The server context of a listening endpoint: the identity from tls_cert
// (a PEM certificate, optionally followed by its chain) and tls_key, or else
// the self-signed identity "server.crt"/"server.key" in key_dir, created for
// the common name `name` when either file is missing and reused otherwise.
// The context's identity_pin is the key pin of the certificate.
std::shared_ptr<Context> make_server_context(const std::string& tls_cert, const std::string& tls_key,
                                             const std::string& key_dir, const std::string& name);

} // namespace ravo::tls
