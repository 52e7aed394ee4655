#pragma once

// Test-only helpers of the TLS connection tests: a bounded drive of a
// connection pair that reports the client's error, and a raw listening
// socket whose accepted side the test speaks to directly (with the TLS
// library or with bytes).

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "shared/net/connection.hpp"
#include "shared/platform/sockets.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/test_socket_calls.hpp"

namespace ravo::test {

// How a client connection's handshake ended.
struct ClientOutcome {
    std::string error;            // empty when both sides became secure
    bool protocol_error = false;  // the error was a ProtocolError
};

// Flushes and receives on both sides, about once per millisecond, until
// both are secure, the client raises, or three seconds pass. Errors of the
// server side are ignored (it may see the client's alert). `each_turn`
// (when given) runs once per turn, its errors ignored too; with it, the
// drive ends when `done` holds instead of when the server is secure.
inline ClientOutcome drive_handshake(net::Connection& client, net::Connection* server,
                                     const std::function<void()>& each_turn = {},
                                     const std::function<bool()>& done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int turn = 0; turn < 10000 && std::chrono::steady_clock::now() < deadline; ++turn) {
        try {
            client.flush();
            client.receive();
        } catch (const ProtocolError& error) {
            return {error.what(), true};
        } catch (const std::exception& error) {
            return {error.what(), false};
        }
        if (server != nullptr) {
            try {
                server->flush();
                server->receive();
            } catch (const std::exception&) {
                server = nullptr;
            }
        }
        if (each_turn) {
            try {
                each_turn();
            } catch (const std::exception&) {
            }
        }
        if (client.secure() && (done ? done() : server == nullptr || server->secure())) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {"(no outcome within the limit)", false};
}

// A listening socket on 127.0.0.1 with a system-chosen port.
class RawListener {
public:
    RawListener() {
        platform::Ipv4Address address;
        address.address = 0x7f000001;  // 127.0.0.1
        if (platform::open_tcp_socket(fd_) != 0 || platform::bind_socket(fd_, address) != 0 ||
            platform::listen_socket(fd_, 8) != 0 || platform::local_port(fd_, port_) != 0) {
            throw std::runtime_error("raw listener");
        }
    }
    ~RawListener() { platform::close_socket(fd_); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }

    // The next connection as a non-blocking socket (the caller closes it);
    // raises when none arrives within three seconds.
    SocketHandle accept_non_blocking() {
        if (!wait_readable(fd_, 3000)) {
            throw std::runtime_error("no connection for the raw listener");
        }
        SocketHandle accepted = invalid_socket_handle;
        if (platform::accept_socket(fd_, accepted) != 0 || platform::set_non_blocking(accepted) != 0) {
            throw std::runtime_error("raw accept");
        }
        return accepted;
    }

private:
    platform::SocketLibrary socket_library_;  // Windows: sockets need it started
    SocketHandle fd_ = invalid_socket_handle;
    int port_ = 0;
};

} // namespace ravo::test
