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
#include "tests/support/full_listener.hpp"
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

using test::FullListener;

TEST(TcpEndpoint, ConnectWithALimitTimesOut) {
    FullListener listener;
    auto endpoint = endpoint_with("127.0.0.1", 200);
    EXPECT_EQ(error_of([&] { endpoint->connect(listener.port()); }), "status query timed out");
}

// A connect to a full listener on a thread of its own. wait() gives what
// the connect ended with ("connected", "stopped" or the error), or
// "running". A connect still running at the end is let in by the listener,
// so that the thread ends.
class ConnectInThread {
public:
    ConnectInThread(Endpoint& endpoint, FullListener& listener)
        : listener_(listener), thread_([this, &endpoint, port = listener.port()] {
              try {
                  outcome_ = endpoint.connect(port) ? "connected" : "stopped";
              } catch (const std::runtime_error& error) {
                  outcome_ = error.what();
              }
              done_.store(true);
          }) {}
    ~ConnectInThread() {
        for (int i = 0; i < 10000 && !done_.load(); ++i) {
            listener_.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    ConnectInThread(const ConnectInThread&) = delete;
    ConnectInThread& operator=(const ConnectInThread&) = delete;

    pthread_t native() { return thread_.native_handle(); }
    std::string wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done_.load() ? outcome_ : std::string("running");
    }

private:
    FullListener& listener_;
    std::string outcome_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

enum class StopBy { signal_to_connecting_thread, signal_to_another_thread, flag_from_another_thread };

// A session's connect has no time limit, but a stop request ends it however
// it arrives: a signal on the connecting thread, a signal that the system
// runs on another thread (the interactive reader's), or the flag set by the
// console's handler thread (Windows). The server here never answers, so
// only the stop can end the connect within the wait.
TEST(TcpEndpoint, ConnectWithoutALimitEndsWhenAStopIsRequested) {
    install_console_control_handler();
    for (StopBy stop : {StopBy::signal_to_connecting_thread, StopBy::signal_to_another_thread,
                        StopBy::flag_from_another_thread}) {
        SCOPED_TRACE(static_cast<int>(stop));
        stop_requested.store(false);
        FullListener listener;
        auto endpoint = endpoint_with("127.0.0.1");
        ConnectInThread connect(*endpoint, listener);
        EXPECT_EQ(connect.wait(std::chrono::milliseconds(200)), "running");
        switch (stop) {
        case StopBy::signal_to_connecting_thread:
            pthread_kill(connect.native(), SIGINT);
            break;
        case StopBy::signal_to_another_thread:
            std::thread([] { pthread_kill(pthread_self(), SIGTERM); }).join();
            break;
        case StopBy::flag_from_another_thread:
            std::thread([] { console_control_handler(0); }).join();
            break;
        }
        EXPECT_EQ(connect.wait(std::chrono::seconds(5)), "stopped");
    }
    stop_requested.store(false);
}

// A signal that interrupts the wait but asks for no stop changes nothing:
// the connect goes on and completes once the listener makes room.
TEST(TcpEndpoint, ConnectWithoutALimitOutlastsAnInterruptingSignal) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // not restarted: the wait sees EINTR
    sigaction(SIGUSR1, &action, nullptr);
    stop_requested.store(false);
    FullListener listener;
    auto endpoint = endpoint_with("127.0.0.1");
    ConnectInThread connect(*endpoint, listener);
    EXPECT_EQ(connect.wait(std::chrono::milliseconds(50)), "running");
    for (int i = 0; i < 5; ++i) {
        pthread_kill(connect.native(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(connect.wait(std::chrono::milliseconds(50)), "running");
    // Keep taking connections until the retried request is in.
    std::string outcome = "running";
    for (int i = 0; i < 5000 && outcome == "running"; ++i) {
        listener.drain();
        outcome = connect.wait(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(outcome, "connected");
    EXPECT_FALSE(stop_requested.load());
}

} // namespace
} // namespace ravo::net
