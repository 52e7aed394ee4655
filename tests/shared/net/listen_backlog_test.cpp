// The listen queue: a listening socket given the system's longest backlog
// completes a burst of connection attempts that nobody accepts yet; the
// default (the client's endpoint) stays at 32.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "shared/net/listen_backlog.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/net/transport_options.hpp"

namespace ravo::net {
namespace {

// Starts `count` connects at once and returns how many complete within
// 300 ms while nothing accepts them.
int completed_connects(int port, int count) {
    std::vector<int> sockets;
    std::vector<pollfd> waits;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        sockets.push_back(fd);
        waits.push_back(pollfd{fd, POLLOUT, 0});
    }
    ::poll(waits.data(), waits.size(), 300);
    int completed = 0;
    for (const pollfd& wait : waits) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(wait.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        completed += (wait.revents & POLLOUT) != 0 && error == 0 ? 1 : 0;
    }
    for (int fd : sockets) {
        ::close(fd);
    }
    return completed;
}

TEST(ListenBacklog, TheSystemsLongestQueueHoldsABurstOfConnects) {
    ASSERT_GE(system_listen_backlog(), 128);
    TransportOptions options;
    options.listen_backlog = system_listen_backlog();
    auto endpoint = make_endpoint(options);
    const int port = endpoint->listen(0);
    EXPECT_EQ(completed_connects(port, 100), 100);
}

TEST(ListenBacklog, TheDefaultQueueStaysShort) {
    auto endpoint = make_endpoint(TransportOptions{});
    const int port = endpoint->listen(0);
    EXPECT_LT(completed_connects(port, 100), 100);
}

} // namespace
} // namespace ravo::net
