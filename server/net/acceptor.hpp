#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/net/tcp_endpoint.hpp"
#include "shared/net/transport_options.hpp"
#include "server/net/admission.hpp"
#include "server/ops/event_log.hpp"
#include "server/ops/number_sequence.hpp"

namespace ravo::server {

// The listening side of the server: the endpoint with its listening socket
// and TLS identity, the number of connections taken per turn, and the first
// look at each newcomer. A newcomer that admission would refuse for its
// address is closed with a reset as soon as it is accepted (no TLS
// detection, no buffers, no session, and no TIME_WAIT left behind), with
// its "rejected" line; the others are handed over with their connection
// number and address.
class Acceptor {
public:
    // Connections taken per round of readiness, and per serving of the
    // joining set during a tick: a flood of connections lengthens a tick by
    // little, so that the players' round trips stay short.
    static constexpr int per_round = 64;
    static constexpr int within_tick = 8;

    // A connection admission lets in (to join, or to be told no).
    struct Incoming {
        std::unique_ptr<net::Connection> connection;
        const net::TcpConnection* tcp = nullptr;  // the connection as TCP
        int fd = -1;                              // its socket, for readiness waits
        std::uint64_t id = 0;                     // connection number, from 1
        std::string address;                      // "a.b.c.d:port"; empty when unknown
        std::string host;                         // "a.b.c.d"; empty when unknown
    };

    enum class Taken { none, refused, incoming };

    // Creates the endpoint (and with it the TLS identity); raises its errors.
    Acceptor(const net::TransportOptions& transport, EventLog& events);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    net::TcpEndpoint& endpoint() { return *tcp_; }
    const net::TcpEndpoint& endpoint() const { return *tcp_; }
    // Listens on `port` (0: any); returns the port bound.
    int listen(int port);
    // The listening socket; -1 before listen.
    int fd() const { return listener_fd_; }
    // Whether the listener is to be watched at `now`: after a failed accept
    // it rests for a moment instead of waking the server again and again.
    bool accepting(std::uint64_t now) const { return listener_fd_ >= 0 && now >= paused_until_ms_; }

    // Takes the next pending connection: none (nothing pending, or a failed
    // accept, written as "accept_failed"), one refused for its address
    // (closed with a reset), or one for the server in `incoming`.
    Taken take(std::uint64_t now, const Admission& admission, Incoming& incoming);

private:
    std::unique_ptr<net::Endpoint> endpoint_;
    net::TcpEndpoint* tcp_ = nullptr;
    EventLog& events_;
    int listener_fd_ = -1;
    std::uint64_t paused_until_ms_ = 0;
    NumberSequence connections_{0};
};

} // namespace ravo::server
