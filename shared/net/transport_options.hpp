#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravo::net {

// The transport part of the client's options; read by make_endpoint and by
// the endpoint's constructor.
struct TransportOptions {
    std::string transport = "tcp";
    std::string pin;         // "tarn" only; must be empty for "tcp"
    std::string token_file;  // "tarn" only; must be empty for "tcp"
    std::string host = "127.0.0.1";
    std::uint32_t timeout_ms = 0;  // connect limit; 0 blocks without a limit
    std::string tls_cert;    // server identity: certificate (chain) file
    std::string tls_key;     // server identity: private key file
    std::string key_dir;     // server identity: self-signed key directory
    // The addresses (IPs and DNS names) the self-signed certificate of
    // key_dir names; empty: `host`, unless that is 0.0.0.0.
    std::vector<std::string> cert_addresses;
    bool tls = false;        // use TLS on outgoing connections
    std::string tls_pin;     // expected key pin of the server
    std::string tls_ca;      // PEM file of trusted certificates, or "system"
    int listen_backlog = 32; // pending connections a listening socket holds
};

} // namespace ravo::net
