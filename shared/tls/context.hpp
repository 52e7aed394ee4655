#pragma once

#include <optional>
#include <string>
#include <utility>

#include <openssl/types.h>

namespace ravo::tls {

enum class Role { client, server };

// A TLS library context with the trust (client) or identity (server) of one
// endpoint. Shared by the endpoint and every connection made from it.
class Context {
public:
    // Creates the library context for the general-purpose method of the role.
    // Raises "TLS: cannot create a context: " and the TLS error text.
    Context(Role role, std::string expected_pin, std::string trust, std::string host);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SSL_CTX* native() const { return native_; }
    bool server_role() const { return server_role_; }
    // Server role: the key pin of the installed certificate.
    const std::string& identity_pin() const { return identity_pin_; }
    void set_identity_pin(std::string pin) { identity_pin_ = std::move(pin); }
    // Server role, key directory: set when this start made a new identity
    // because the key was lost beside its certificate; the pin of that
    // certificate (empty when it held none).
    const std::optional<std::string>& replaced_pin() const { return replaced_pin_; }
    void set_replaced_pin(std::string pin) { replaced_pin_ = std::move(pin); }
    // Server role, key directory: set when this start issued the
    // certificate again for the same key because it named other addresses
    // than those asked for (the pin stays).
    bool certificate_reissued() const { return certificate_reissued_; }
    void set_certificate_reissued() { certificate_reissued_ = true; }
    // Client role: the expected pin of the server, or empty.
    const std::string& expected_pin() const { return expected_pin_; }
    // Client role: empty, "system" or the path of a PEM file.
    const std::string& trust() const { return trust_; }
    // Client role: the address the client connects to.
    const std::string& host() const { return host_; }
    // Client role: the server's certificate is verified.
    bool verification() const { return !trust_.empty(); }

private:
    SSL_CTX* native_ = nullptr;
    bool server_role_;
    std::string identity_pin_;
    std::optional<std::string> replaced_pin_;
    bool certificate_reissued_ = false;
    std::string expected_pin_;
    std::string trust_;
    std::string host_;
};

} // namespace ravo::tls
