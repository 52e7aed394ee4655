#include "shared/net/endpoint.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/loopback.hpp"

namespace ravo::net {
namespace {

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

// A port on 127.0.0.1 where nothing listens: bound, then released.
int unused_port() {
    test::LoopbackServer server = test::listen_loopback();
    return server.port;
}

std::unique_ptr<Endpoint> endpoint_with(const std::string& host, std::uint32_t timeout_ms = 0) {
    TransportOptions options;
    options.host = host;
    options.timeout_ms = timeout_ms;
    return make_endpoint(options);
}

TEST(TcpEndpoint, ListenOnPortZeroReportsThePortChosen) {
    auto endpoint = endpoint_with("127.0.0.1");
    int port = endpoint->listen(0);
    EXPECT_GT(port, 0);
    EXPECT_LE(port, 65535);
    EXPECT_EQ(endpoint->accept(), nullptr);

    auto client = endpoint_with("127.0.0.1")->connect(port);
    auto accepted = test::accept_within(*endpoint);
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(accepted->secure());
    EXPECT_EQ(endpoint->accept(), nullptr);
}

TEST(TcpEndpoint, ListenAgainReplacesThePreviousSocket) {
    auto endpoint = endpoint_with("127.0.0.1");
    int first = endpoint->listen(0);
    int second = endpoint->listen(0);
    EXPECT_NE(first, second);
    auto client = endpoint_with("127.0.0.1");
    EXPECT_EQ(error_of([&] { client->connect(first); }),
              "socket error " + std::to_string(ECONNREFUSED));
    auto connection = client->connect(second);
    EXPECT_NE(test::accept_within(*endpoint), nullptr);
}

TEST(TcpEndpoint, ListenOnABusyPortIsASocketError) {
    auto first = endpoint_with("127.0.0.1");
    int port = first->listen(0);
    EXPECT_EQ(error_of([&] { endpoint_with("127.0.0.1")->listen(port); }),
              "socket error " + std::to_string(EADDRINUSE));
}

TEST(TcpEndpoint, HostMustBeANumericIpv4Address) {
    for (const char* host : {"localhost", "::1", "127.0.0", "127.0.0.1 ", "example.org"}) {
        SCOPED_TRACE(host);
        auto endpoint = endpoint_with(host);
        EXPECT_EQ(error_of([&] { endpoint->connect(30120); }),
                  "TCP requires a numeric IPv4 address");
        EXPECT_EQ(error_of([&] { endpoint->listen(0); }), "TCP requires a numeric IPv4 address");
        auto limited = endpoint_with(host, 500);
        EXPECT_EQ(error_of([&] { limited->connect(30120); }),
                  "TCP requires a numeric IPv4 address");
    }
}

TEST(TcpEndpoint, RefusedConnect) {
    int port = unused_port();
    EXPECT_EQ(error_of([&] { endpoint_with("127.0.0.1")->connect(port); }),
              "socket error " + std::to_string(ECONNREFUSED));
    EXPECT_EQ(error_of([&] { endpoint_with("127.0.0.1", 1000)->connect(port); }),
              "connection refused");
}

TEST(TcpEndpoint, ConnectWithALimitSucceeds) {
    test::LoopbackServer server = test::listen_loopback();
    auto client = endpoint_with("127.0.0.1", 1000);
    auto connection = client->connect(server.port);
    auto accepted = test::accept_within(*server.endpoint);
    ASSERT_NE(accepted, nullptr);
    connection->send("over the limited connect");
    test::PumpSide a{connection.get(), {}};
    test::PumpSide b{accepted.get(), {}};
    ASSERT_TRUE(test::pump_until(a, b, [&] { return b.received.size() == 1; }));
    EXPECT_EQ(b.received[0], "over the limited connect");
}

// A listener whose accept queue is full drops further connection requests,
// so a connect to it never completes.
TEST(TcpEndpoint, ConnectWithALimitTimesOut) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }

    auto endpoint = endpoint_with("127.0.0.1", 200);
    EXPECT_EQ(error_of([&] { endpoint->connect(ntohs(address.sin_port)); }),
              "status query timed out");
    for (int fd : fillers) {
        close(fd);
    }
    close(listener);
}

} // namespace
} // namespace ravo::net
