#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/tls/context.hpp"

namespace ravo::tls {

// The server context of a listening endpoint: the identity from tls_cert
// (a PEM certificate, optionally followed by its chain) and tls_key, or else
// the self-signed identity "server.crt"/"server.key" in key_dir for the
// common name `name` and the `addresses` (IPs and DNS names, its
// subjectAltName): created when the key is missing, given a new certificate
// for the same key when only the certificate is missing or it names other
// addresses than `addresses` (certificate_reissued is set then), and reused
// otherwise; a key directory that others could tamper with is
// refused (prepare_key_directory). The context's identity_pin is the key
// pin of the certificate, and its replaced_pin is set when a new identity
// replaced one whose key was lost.
std::shared_ptr<Context> make_server_context(const std::string& tls_cert, const std::string& tls_key,
                                             const std::string& key_dir, const std::string& name,
                                             const std::vector<std::string>& addresses = {});

} // namespace ravo::tls
