// Windows Sockets as the transport sees them: its error numbers in "socket
// error N" and the classes of outcomes the transport tells apart.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/net/endpoint.hpp"
#include "shared/net/socket.hpp"
#include "shared/platform/sockets.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/loopback.hpp"

namespace ravo::test {
namespace {

// A loopback port that nothing listens on any more.
int closed_port() {
    LoopbackServer server = listen_loopback();
    // The number is copied into the return value before the server is destroyed, so callers get
    // the port after its listener has gone.
    return server.port;
}

// The time limit changes how a refusal is reported: with 0 the tests below expect the system's
// number, with 2000 a message in words.
net::TransportOptions loopback(std::uint32_t timeout_ms) {
    net::TransportOptions options;
    options.host = "127.0.0.1";
    options.timeout_ms = timeout_ms;
    return options;
}

TEST(WindowsSockets, RefusedConnectShowsTheWindowsSocketsNumber) {
    const int port = closed_port();
    auto endpoint = net::make_endpoint(loopback(0));
    EXPECT_EQ(error_of([&] { endpoint->connect(port); }), "socket error 10061");
}

TEST(WindowsSockets, RefusedConnectWithATimeLimitIsConnectionRefused) {
    const int port = closed_port();
    auto endpoint = net::make_endpoint(loopback(2000));
    EXPECT_EQ(error_of([&] { endpoint->connect(port); }), "connection refused");
}

TEST(WindowsSockets, SetUpOfSomethingThatIsNotASocketShowsItsNumber) {
    // Windows Sockets calls fail until the library has been started in the process, so this object
    // comes before the first socket call and lives until the end of the test.
    platform::SocketLibrary started;
    SocketHandle handle = invalid_socket_handle;
    ASSERT_EQ(platform::open_tcp_socket(handle), 0);
    // The variable keeps its value after the close but no longer names a socket, which makes the
    // next calls fail with 10038 (WSAENOTSOCK).
    platform::close_socket(handle);
    EXPECT_EQ(platform::set_non_blocking(handle), 10038);
    // The set-up functions return the error number, and throw_socket_error turns it into the
    // exception whose text is compared here.
    EXPECT_EQ(error_of([&] { platform::throw_socket_error(platform::set_no_delay(handle)); }), "socket error 10038");
}

TEST(WindowsSockets, ErrorClassesUseTheWindowsSocketsNumbers) {
    // The numbers are written out so that the test does not depend on the headers' constants:
    // 10035 is WSAEWOULDBLOCK, 10053 WSAECONNABORTED, 10054 WSAECONNRESET and 10061
    // WSAECONNREFUSED.
    EXPECT_TRUE(platform::is_would_block(10035));
    EXPECT_TRUE(platform::is_connection_gone(10053));
    EXPECT_TRUE(platform::is_connection_gone(10054));
    EXPECT_TRUE(platform::is_gone_while_sending(10053));
    EXPECT_TRUE(platform::is_gone_while_sending(10054));
    // A non-blocking connect on Windows reports WSAEWOULDBLOCK while it is under way, so 10035
    // belongs to two classes and the calling operation decides which one applies.
    EXPECT_TRUE(platform::is_connect_in_progress(10035));
    EXPECT_FALSE(platform::is_would_block(10061));
    EXPECT_FALSE(platform::is_connection_gone(10061));
}

TEST(WindowsSockets, ReadingAnIdleConnectionWouldBlock) {
    LoopbackServer server = listen_loopback();
    auto endpoint = net::make_endpoint(loopback(0));
    auto client = endpoint->connect(server.port);
    auto accepted = accept_within(*server.endpoint);
    ASSERT_NE(accepted, nullptr);
    // An empty result alone is ambiguous; closed() being false is what tells a quiet peer from one
    // that has gone.
    EXPECT_TRUE(client->receive().empty());
    EXPECT_FALSE(client->closed());
}

TEST(WindowsSockets, NumericAddressesOnly) {
    std::uint32_t address = 0;
    EXPECT_TRUE(platform::parse_ipv4("127.0.0.1", address));
    // The address comes back in host order with the first part in the top byte: 127 is 0x7f and
    // the final 1 is the lowest byte.
    EXPECT_EQ(address, 0x7f000001u);
    EXPECT_FALSE(platform::parse_ipv4("localhost", address));
    EXPECT_TRUE(platform::is_numeric_address("::1"));
    EXPECT_FALSE(platform::is_numeric_address("localhost"));
}

} // namespace
} // namespace ravo::test
