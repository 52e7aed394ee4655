/*
 * Checks the options in a fixed order (host, transport, then pin and token file), so the first
 * failed check decides the message, and builds a TcpEndpoint only once all have passed.
 */
#include <stdexcept>

#include "shared/net/endpoint.hpp"
#include "shared/net/tcp_endpoint.hpp"

namespace ravo::net {

std::unique_ptr<Endpoint> make_endpoint(const TransportOptions& options) {
    if (options.host.empty()) {
        throw std::runtime_error("address cannot be empty");
    }
    if (options.transport != "tcp") {
        throw std::runtime_error("unavailable transport: " + options.transport);
    }
    if (!options.pin.empty() || !options.token_file.empty()) {
        throw std::runtime_error("security options require Tarn");
    }
    return std::make_unique<TcpEndpoint>(options);
}

} // namespace ravo::net
