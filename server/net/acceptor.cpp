#include "server/net/acceptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

#include "server/session/peer_event.hpp"
#include "shared/protocol/message/reject_reason.hpp"

namespace ravo::server {
namespace {

// How long the listener rests after an accept failed for a system limit.
constexpr std::uint64_t accept_pause_ms = 100;

// "a.b.c.d" and "a.b.c.d:port" of a connected socket; empty when unknown.
void peer_address(int fd, std::string& host, std::string& address) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        return;
    }
    host = text;
    address = host + ":" + std::to_string(ntohs(peer.sin_port));
}

// Closing with linger 0 sends a reset: the connection leaves nothing behind
// on this side (no TIME_WAIT, no unsent data).
void reset_on_close(int fd) {
    const linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace

Acceptor::Acceptor(const net::TransportOptions& transport, EventLog& events)
    : endpoint_(net::make_endpoint(transport)), events_(events) {
    tcp_ = dynamic_cast<net::TcpEndpoint*>(endpoint_.get());
    if (tcp_ == nullptr) {
        throw std::logic_error("the server listens on TCP only");
    }
}

Acceptor::~Acceptor() {
    endpoint_->shutdown();
}

int Acceptor::listen(int port) {
    const int bound = endpoint_->listen(port);
    listener_fd_ = tcp_->native_handle();
    return bound;
}

Acceptor::Taken Acceptor::take(std::uint64_t now, const Admission& admission, Incoming& incoming) {
    try {
        net::Socket socket = tcp_->accept_socket();
        if (!socket.valid()) {
            return Taken::none;
        }
        incoming.address.clear();
        incoming.host.clear();
        peer_address(socket.fd(), incoming.host, incoming.address);
        if (admission.judge(incoming.host) == Admission::Verdict::refused) {
            incoming.id = connections_.next();
            reset_on_close(socket.fd());
            EventLine line =
                rejected_event(incoming.id, incoming.address, RejectReason::ServerFull, "too many connections");
            events_.write(line, incoming.host, EventKind::failure);
            return Taken::refused;  // the socket closes here
        }
        const int fd = socket.fd();
        std::unique_ptr<net::TcpConnection> connection = tcp_->adopt(std::move(socket));
        incoming.id = connections_.next();
        incoming.fd = fd;
        incoming.tcp = connection.get();
        incoming.connection = std::move(connection);
        return Taken::incoming;
    } catch (const std::runtime_error& error) {
        // Out of descriptors or a similar system limit: stop accepting for
        // a moment instead of spinning on a readable listener.
        paused_until_ms_ = now + accept_pause_ms;
        EventLine line("accept_failed");
        line.text("error", error.what());
        events_.write(line);
        return Taken::none;
    }
}

} // namespace ravo::server
