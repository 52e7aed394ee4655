#include "shared/tls/context.hpp"

#include <stdexcept>

#include <openssl/ssl.h>

#include "shared/tls/tls_error.hpp"

namespace ravo::tls {

Context::Context(Role role, std::string expected_pin, std::string trust, std::string host)
    : server_role_(role == Role::server),
      expected_pin_(std::move(expected_pin)),
      trust_(std::move(trust)),
      host_(std::move(host)) {
    clear_tls_errors();
    native_ = SSL_CTX_new(server_role_ ? TLS_server_method() : TLS_client_method());
    if (native_ == nullptr) {
        throw std::runtime_error("TLS: cannot create a context: " + tls_error_text());
    }
    // TLS 1.3 only: a minimum and no maximum. Writes may complete in parts and
    // be repeated from another buffer address. A peer that drops the TCP
    // stream without a close notification is reported as a close, which the
    // framing layer judges (a cut inside a frame is still an error there).
    SSL_CTX_set_min_proto_version(native_, TLS1_3_VERSION);
    SSL_CTX_set_mode(native_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(native_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!server_role_) {
        // A client connection holds its read and write buffers (about 34 KiB)
        // only while a record is on its way, so that a program with thousands
        // of mostly idle connections pays per connection only for its state.
        SSL_CTX_set_mode(native_, SSL_MODE_RELEASE_BUFFERS);
    }
}

Context::~Context() { SSL_CTX_free(native_); }

} // namespace ravo::tls
