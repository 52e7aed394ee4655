/*
 * Sets up real endpoints on the loopback address and drives them from the calling thread, in loops
 * that poll, flush and receive. make_loopback_pair listens, connects, accepts and then points the
 * two PumpSides at the connections the pair owns; pump_until takes turns on such sides until a
 * condition holds. Both wait loops end at a steady-clock deadline or at a cap on turns, whichever
 * comes first.
 */
#include "tests/support/loopback.hpp"

#include <stdexcept>
#include <thread>

namespace ravo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* loopback_host = "127.0.0.1";

void pause_one_ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Upper bound of turns for a limit, in case sleeps return early.
long long max_turns(std::chrono::milliseconds limit) {
    // A limit of 3000 ms allows 12016 turns; with pauses of at least 1 ms the deadline comes
    // first. The added 16 keeps the loop from being empty at limit 0.
    return limit.count() * 4 + 16;
}

void turn(PumpSide& side) {
    if (side.connection == nullptr) {
        return;
    }
    // Flushing first sends what was queued since the last turn before this side looks for input.
    side.connection->flush();
    for (std::string& payload : side.connection->receive()) {
        side.received.push_back(std::move(payload));
    }
}

} // namespace

LoopbackServer listen_loopback(net::TransportOptions options) {
    options.host = loopback_host;
    LoopbackServer server;
    server.endpoint = net::make_endpoint(options);
    server.port = server.endpoint->listen(0);
    return server;
}

std::unique_ptr<net::Connection> accept_within(net::Endpoint& endpoint,
                                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (long long i = 0, turns = max_turns(limit); i < turns; ++i) {
        endpoint.poll();
        if (auto connection = endpoint.accept()) {
            return connection;
        }
        // Checked after the attempt, so even a limit of 0 polls and accepts once.
        if (Clock::now() >= deadline) {
            break;
        }
        pause_one_ms();
    }
    return nullptr;
}

bool pump_until(PumpSide& a, PumpSide& b, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (long long i = 0, turns = max_turns(limit); i < turns; ++i) {
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        turn(a);
        turn(b);
        pause_one_ms();
    }
    // Matters when the cap on turns ends the loop, since the effect of the last turn has not been
    // checked yet.
    return done();
}

bool pump_until(PumpSide& side, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
    PumpSide none;
    return pump_until(side, none, done, limit);
}

bool LoopbackPair::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds limit) {
    // Qualified because the member of the same name hides the free function here.
    return test::pump_until(client, server, done, limit);
}

std::unique_ptr<LoopbackPair> make_loopback_pair(net::TransportOptions server_options,
                                                 net::TransportOptions client_options) {
    auto pair = std::make_unique<LoopbackPair>();
    LoopbackServer server = listen_loopback(std::move(server_options));
    pair->server_endpoint = std::move(server.endpoint);
    pair->port = server.port;

    client_options.host = loopback_host;
    pair->client_endpoint = net::make_endpoint(client_options);
    pair->client_connection = pair->client_endpoint->connect(pair->port);
    pair->server_connection = accept_within(*pair->server_endpoint);
    if (!pair->server_connection) {
        throw std::runtime_error("no incoming connection");
    }
    // The sides borrow raw pointers, so they hold only while the pair keeps both connections.
    pair->client.connection = pair->client_connection.get();
    pair->server.connection = pair->server_connection.get();
    return pair;
}

} // namespace ravo::test
