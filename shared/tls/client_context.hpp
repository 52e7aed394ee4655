#pragma once

#include <memory>
#include <string>

#include "shared/tls/context.hpp"

namespace ravo::tls {

// The client context of an endpoint: TLS 1.3 only, trusting the server by
// the expected pin (tls_pin, "sha256/..."), by authorities (tls_ca: a PEM
// file or "system"), by both, or not at all (both empty). host is the
// address connections go to.
std::shared_ptr<Context> make_client_context(const std::string& tls_pin, const std::string& tls_ca,
                                             const std::string& host);

} // namespace ravo::tls
