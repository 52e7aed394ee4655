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

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "shared/platform/signals.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/loopback.hpp"

namespace ravo::net {
namespace {

using test::error_of;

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

TEST(TcpEndpoint, ARestartedServerListensOnItsPortWhileOldConnectionsLinger) {
    int port = 0;
    {
        auto server = endpoint_with("127.0.0.1");
        port = server->listen(0);
        auto client = endpoint_with("127.0.0.1")->connect(port);
        auto accepted = test::accept_within(*server);
        ASSERT_NE(accepted, nullptr);
        // The server side closes first, so its end of the connection stays
        // in TIME_WAIT after the endpoint is gone.
        accepted.reset();
        server.reset();
    }
    auto restarted = endpoint_with("127.0.0.1");
    EXPECT_EQ(restarted->listen(port), port);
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

// A raw listener with its accept queue filled: further connection requests
// are dropped (and retried by the client's system about a second later).
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }
    ~FullListener() {
        for (int fd : fillers_) {
            close(fd);
        }
        close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int port() const { return port_; }
    // Takes the queued connections, making room for a retried request.
    void drain() {
        int flags = fcntl(listener_, F_GETFL, 0);
        fcntl(listener_, F_SETFL, flags | O_NONBLOCK);
        for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
            fillers_.push_back(fd);
        }
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(TcpEndpoint, ConnectWithALimitTimesOut) {
    FullListener listener;
    auto endpoint = endpoint_with("127.0.0.1", 200);
    EXPECT_EQ(error_of([&] { endpoint->connect(listener.port()); }), "status query timed out");
}

// A stop signal during the blocking connect of a session only sets the flag:
// the connect goes on and completes.
TEST(TcpEndpoint, BlockingConnectSurvivesAStopSignal) {
    install_console_control_handler();
    stop_requested.store(false);
    FullListener listener;
    pthread_t main_thread = pthread_self();
    std::atomic<bool> connected{false};
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(main_thread, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener.drain();
        // Keep taking connections until the main thread's connect is in.
        for (int i = 0; i < 5000 && !connected.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            listener.drain();
        }
    });
    auto endpoint = endpoint_with("127.0.0.1");
    std::string outcome = "connected";
    try {
        endpoint->connect(listener.port());
    } catch (const std::runtime_error& error) {
        outcome = error.what();
    }
    connected.store(true);
    helper.join();
    EXPECT_EQ(outcome, "connected");
    EXPECT_TRUE(stop_requested.load());
    stop_requested.store(false);
}

} // namespace
} // namespace ravo::net
