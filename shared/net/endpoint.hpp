#pragma once

#include <memory>
#include <string>

#include "shared/net/connection.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo::net {

// One configured way of reaching (or serving) a game server.
class Endpoint {
public:
    virtual ~Endpoint() = default;

    // Opens a listening socket on host:port; returns the port bound.
    virtual int listen(int port) = 0;
    // Key pin of the endpoint's server identity, or empty.
    virtual std::string server_pin() const = 0;
    // The only operation that may block: bounded by timeout_ms when set;
    // without it, it waits as long as the connect takes, unless
    // stop_requested is set first, in which case it returns null.
    virtual std::unique_ptr<Connection> connect(int port) = 0;
    // A chance for the transport to work once per waiting turn.
    virtual void poll() = 0;
    // One pending incoming connection, or null. Never blocks.
    virtual std::unique_ptr<Connection> accept() = 0;
    // Called once when the owner is finished, before destruction.
    virtual void shutdown() = 0;

protected:
    Endpoint() = default;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
};

// Checks the options, selects the transport by name ("tcp" only) and returns
// the endpoint. Raises std::runtime_error with the selection messages.
std::unique_ptr<Endpoint> make_endpoint(const TransportOptions& options);

} // namespace ravo::net
