#pragma once

// Real connections on 127.0.0.1 for tests: a listening endpoint on an
// ephemeral port, a bounded wait for the accepted side, and a pump that
// drives a pair of connections until a condition holds.
//
// Waits use the steady clock directly (not now_ms), so they stay bounded in
// tests that replace the clock. Every wait is bounded in time and in turns.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo::test {

inline constexpr std::chrono::milliseconds default_wait_limit{3000};

// An endpoint listening on 127.0.0.1, port chosen by the system.
struct LoopbackServer {
    std::unique_ptr<net::Endpoint> endpoint;
    int port = 0;
};

// Makes an endpoint from `options` with host "127.0.0.1" and listens on
// port 0. Raises what make_endpoint and listen raise.
LoopbackServer listen_loopback(net::TransportOptions options = {});

// Calls accept (with poll) about once per millisecond until a connection
// arrives or `limit` passes; null when none arrived.
std::unique_ptr<net::Connection> accept_within(net::Endpoint& endpoint,
                                               std::chrono::milliseconds limit = default_wait_limit);

// One side of a pumped pair: its connection and every payload it received.
struct PumpSide {
    net::Connection* connection = nullptr;
    std::vector<std::string> received;
};

// Turns flush + receive on each side (appending to `received`), with a
// 1 ms pause per turn, until `done()` holds (checked before every turn) or
// `limit` passes. Returns whether `done()` held. Exceptions of the
// connections pass through. A side with a null connection is skipped.
bool pump_until(PumpSide& a, PumpSide& b, const std::function<bool()>& done,
                std::chrono::milliseconds limit = default_wait_limit);
bool pump_until(PumpSide& side, const std::function<bool()>& done,
                std::chrono::milliseconds limit = default_wait_limit);

// A connected client/server pair over 127.0.0.1. Members are destroyed in
// reverse order, so the connections go before their endpoints.
struct LoopbackPair {
    std::unique_ptr<net::Endpoint> server_endpoint;
    std::unique_ptr<net::Endpoint> client_endpoint;
    int port = 0;
    std::unique_ptr<net::Connection> client_connection;
    std::unique_ptr<net::Connection> server_connection;
    PumpSide client;  // refers to client_connection
    PumpSide server;  // refers to server_connection

    // pump_until over both sides.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = default_wait_limit);
};

// Listens with `server_options`, connects with `client_options` (host
// forced to 127.0.0.1) and accepts. Raises std::runtime_error "no incoming
// connection" when the accept does not arrive within the default limit.
// The pair is returned by pointer because the sides refer to its members.
std::unique_ptr<LoopbackPair> make_loopback_pair(net::TransportOptions server_options = {},
                                                 net::TransportOptions client_options = {});

} // namespace ravo::test
