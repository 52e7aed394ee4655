// The listening side over real connections on 127.0.0.1: plain and TLS
// peers on one port, detection of the first bytes, peers that go away or
// stall, the close notification, and the endpoint's server pin.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shared/net/endpoint.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/platform/clock.hpp"
#include "shared/tls/server/peer_detector.hpp"
#include "tests/shared/tls/tls_peer.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/test_socket_calls.hpp"
#include "tests/support/wine_host.hpp"

namespace ravo::test {
namespace {

// Calls with the same directory name the same "keys" folder, so separate endpoints made from it
// share one stored identity. The server pin test relies on that.
net::TransportOptions key_dir_server(const ScratchDir& dir) {
    net::TransportOptions options;
    options.key_dir = dir.file("keys");
    return options;
}

// Receives on `connection` about once per millisecond until `done` holds
// or `limit` passes; returns the payloads received.
std::vector<std::string> receive_until(net::Connection& connection, const std::function<bool()>& done,
                                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::vector<std::string> received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is asked before the first receive, so a condition that already holds returns an empty
    // list without reading. A `done` that is never true makes the call collect everything that
    // arrives in the whole of `limit`. Errors from flush or receive are not caught here: they end
    // the test, which is how callers check that a close raises nothing.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        connection.flush();
        for (std::string& message : connection.receive()) {
            received.push_back(std::move(message));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return received;
}

// A few turns in which nothing is expected to happen.
void idle_turns(net::Connection& connection, int turns = 20) {
    for (int turn = 0; turn < turns; ++turn) {
        connection.flush();
        EXPECT_TRUE(connection.receive().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(TlsServer, PlainAndTlsPeersShareOneListeningPort) {
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    net::TransportOptions plain_options;
    plain_options.host = "127.0.0.1";
    net::TransportOptions tls_options = plain_options;
    // The pin is the only difference between the two clients' options, so it alone makes the
    // second client speak TLS and check the server.
    tls_options.tls_pin = server.endpoint->server_pin();
    auto plain_endpoint = net::make_endpoint(plain_options);
    auto tls_endpoint = net::make_endpoint(tls_options);

    // Each client is accepted before the next one connects, so that each server-side connection is
    // known to belong to its client.
    auto plain_client = plain_endpoint->connect(server.port);
    auto plain_server = accept_within(*server.endpoint);
    auto tls_client = tls_endpoint->connect(server.port);
    auto tls_server = accept_within(*server.endpoint);
    ASSERT_TRUE(plain_server && tls_server);

    ASSERT_EQ(drive_handshake(*tls_client, tls_server.get()).error, "");
    EXPECT_TRUE(tls_client->verified());
    EXPECT_EQ(tls_client->peer_pin(), server.endpoint->server_pin());
    // Verification is one-sided: the client had a pin to check, while the server was given nothing
    // to check its client against and so reports no peer pin.
    EXPECT_FALSE(tls_server->verified());
    EXPECT_EQ(tls_server->peer_pin(), "");

    plain_client->send("plain hello");
    tls_client->send("tls hello");
    PumpSide a{plain_client.get(), {}};
    PumpSide b{plain_server.get(), {}};
    ASSERT_TRUE(pump_until(a, b, [&] { return b.received.size() == 1; }));
    PumpSide c{tls_client.get(), {}};
    PumpSide d{tls_server.get(), {}};
    ASSERT_TRUE(pump_until(c, d, [&] { return d.received.size() == 1; }));
    EXPECT_EQ(b.received[0], "plain hello");
    EXPECT_EQ(d.received[0], "tls hello");
    // Asked only after a payload has come through, when the server must already have settled which
    // kind of peer it has.
    EXPECT_FALSE(plain_server->secure());
    EXPECT_FALSE(plain_client->secure());
    EXPECT_TRUE(tls_server->secure());

    plain_server->send("plain reply");
    tls_server->send("tls reply");
    // The same sides are pumped again. Until now `a` and `c` have received nothing, so a size of 1
    // means exactly the reply.
    ASSERT_TRUE(pump_until(a, b, [&] { return a.received.size() == 1; }));
    ASSERT_TRUE(pump_until(c, d, [&] { return c.received.size() == 1; }));
    EXPECT_EQ(a.received[0], "plain reply");
    EXPECT_EQ(c.received[0], "tls reply");
}

TEST(TlsServer, FirstBytesDecideBetweenPlainAndTls) {
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    struct Case {
        const char* name;
        std::string first;  // sent, then a few idle turns
        std::string rest;   // sent after
        std::string payload;
    };
    // A frame whose length prefix begins with 0x16 (a 22-byte payload) is
    // plain, because its second byte is not 0x03.
    const std::string twenty_two(22, 'p');
    // The frame's prefix is four bytes with the lowest first, so 22 letters give 16 00 00 00 and
    // then the text. The last case splits this after the 16, where the server cannot yet tell a
    // plain frame from a TLS record.
    const Case cases[] = {
        {"ordinary frame", raw_frame("hello"), "", "hello"},
        {"16 then 00", raw_frame(twenty_two), "", twenty_two},
        {"16 alone, then 00", raw_frame(twenty_two).substr(0, 1), raw_frame(twenty_two).substr(1), twenty_two},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RawPeer peer = RawPeer::connect(server.port);
        auto connection = accept_within(*server.endpoint);
        ASSERT_TRUE(connection);
        peer.send_bytes(item.first);
        if (!item.rest.empty()) {
            // The lone first byte must neither yield a payload nor end the connection while the
            // rest is outstanding.
            idle_turns(*connection);
            EXPECT_FALSE(connection->closed());
            peer.send_bytes(item.rest);
        }
        // The condition never holds, so the full 50 ms are used and a payload delivered twice
        // would be noticed as well.
        const auto received = receive_until(*connection, [&] { return false; }, std::chrono::milliseconds(50));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], item.payload);
        EXPECT_FALSE(connection->secure());
        connection->send("reply");
        connection->flush();
        // Nine bytes are the four of the length prefix and the five letters of "reply": the answer
        // goes out as a plain frame too.
        EXPECT_EQ(peer.read_bytes(9), raw_frame("reply"));
    }
}

TEST(TlsServer, PeersThatGoAwayBeforeOrDuringTheHandshakeAreClosedWithoutAnError) {
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    struct Case {
        const char* name;
        std::string bytes;
        bool reset;
    };
    // The seven bytes are a TLS record header (type 16, version 03 01, length 00 80, which is 128)
    // and two bytes of its body, so the server is left waiting for 126 more. The explicit length 7
    // is needed because the literal holds zero bytes: without it the string would end after the
    // first three.
    const Case cases[] = {
        {"nothing sent, orderly close", "", false},
        {"nothing sent, reset", "", true},
        {"part of a client hello, orderly close", std::string("\x16\x03\x01\x00\x80\x01\x00", 7), false},
        {"part of a client hello, reset", std::string("\x16\x03\x01\x00\x80\x01\x00", 7), true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RawPeer peer = RawPeer::connect(server.port);
        auto connection = accept_within(*server.endpoint);
        ASSERT_TRUE(connection);
        if (!item.bytes.empty()) {
            peer.send_bytes(item.bytes);
            // Gives the server time to read the partial hello first, so that the peer leaves
            // during the handshake and not before it.
            idle_turns(*connection, 5);
        }
        if (item.reset) {
            peer.reset();
        } else {
            peer.close();
        }
        EXPECT_TRUE(receive_until(*connection, [&] { return connection->closed(); }).empty());
        EXPECT_TRUE(connection->closed());
        EXPECT_FALSE(connection->secure());
        // Receiving on a connection that has already closed gives an empty list again and does not
        // raise.
        EXPECT_TRUE(connection->receive().empty());
    }
}

// Milliseconds for the fake clock. They live outside the fixture because the clock is a plain
// function with no object to read from. The value is not set back between tests, so a test may
// only rely on differences, not on the absolute time.
std::atomic<std::uint64_t> fake_now{1000000};
std::uint64_t fake_clock() { return fake_now.load(); }

// Puts the fake clock in place before a test opens its connection and takes it out afterwards, so
// that other tests do not run on it. Time then moves only when a test adds to `fake_now`; the real
// milliseconds spent in idle_turns do not count towards the limit.
class LoneHandshakeByte : public ::testing::Test {
protected:
    void SetUp() override { set_clock_for_testing(fake_clock); }
    void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(LoneHandshakeByte, EndsTheConnectionAfterTheTimeLimit) {
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    RawPeer peer = RawPeer::connect(server.port);
    auto connection = accept_within(*server.endpoint);
    ASSERT_TRUE(connection);
    peer.send_bytes("\x16");
    idle_turns(*connection);  // the byte has been seen: the limit runs from here
    // One millisecond short of the limit the connection must still be open; the single millisecond
    // added below reaches the limit exactly, and that is already enough to end it.
    fake_now += tls::lone_handshake_byte_limit_ms - 1;
    idle_turns(*connection);
    EXPECT_FALSE(connection->closed());
    fake_now += 1;
    // A single turn has to notice the expired limit, so there is no waiting loop here.
    connection->flush();
    EXPECT_TRUE(connection->receive().empty());
    EXPECT_TRUE(connection->closed());
    EXPECT_FALSE(connection->secure());
    EXPECT_TRUE(connection->receive().empty());
}

// A byte that is only peeked at stays in the socket; the socket must not
// keep reporting it as new input, or a server waiting for readiness spins.
TEST_F(LoneHandshakeByte, LeavesTheSocketQuietUntilMoreArrives) {
    if (!has_receive_low_mark()) {
        GTEST_SKIP() << "Windows Sockets have no receive low-water mark";
    }
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    RawPeer peer = RawPeer::connect(server.port);
    auto connection = accept_within(*server.endpoint);
    ASSERT_TRUE(connection);
    // The test asks the socket itself about readiness, which the Connection interface does not
    // offer. The cast to a reference raises if the endpoint ever hands out another kind of
    // connection.
    const SocketHandle fd = dynamic_cast<net::TcpConnection&>(*connection).native_handle();
    peer.send_bytes("\x16");
    idle_turns(*connection);
    // A wait of 0 only asks for the present state: the byte is still unread in the socket, yet it
    // must not count as input.
    EXPECT_FALSE(wait_readable(fd, 0));
    // Built by count because a "\0" literal would convert to an empty string and send nothing.
    peer.send_bytes(std::string(1, '\0'));
    EXPECT_TRUE(wait_readable(fd, 1000));
    // 16 00 settles the peer as plain, but it is only half of the four-byte length prefix, so no
    // payload comes out and the connection stays open.
    EXPECT_TRUE(receive_until(*connection, [&] { return false; }, std::chrono::milliseconds(20)).empty());
    EXPECT_FALSE(connection->closed());
}

TEST_F(LoneHandshakeByte, EndsAtOnceWhenThePeerHasFinishedSending) {
    if (running_under_wine()) {
        GTEST_SKIP() << "Wine shows no hang-up for a half-closed peer";
    }
    ScratchDir dir;
    LoopbackServer server = listen_loopback(key_dir_server(dir));
    RawPeer peer = RawPeer::connect(server.port);
    auto connection = accept_within(*server.endpoint);
    ASSERT_TRUE(connection);
    peer.send_bytes("\x16");
    // The peer ends its sending direction but keeps its socket. The fake time stands still in this
    // test, so the close that follows cannot come from the time limit.
    finish_sending(peer.fd());
    EXPECT_TRUE(receive_until(*connection, [&] { return connection->closed(); }).empty());
    EXPECT_TRUE(connection->closed());
}

TEST(TlsServer, CloseNotificationEndsThePeersStreamCleanly) {
    ScratchDir dir;
    net::TransportOptions client;
    client.tls = true;
    for (const bool client_goes : {true, false}) {
        SCOPED_TRACE(client_goes ? "client destroyed" : "server destroyed");
        auto pair = make_loopback_pair(key_dir_server(dir), client);
        ASSERT_EQ(drive_handshake(*pair->client_connection, pair->server_connection.get()).error, "");
        // Delivered before either side goes, so the stream is known to work and nothing is left
        // over that the later empty check could trip on.
        pair->client_connection->send("last words");
        ASSERT_TRUE(pair->pump_until([&] { return pair->server.received.size() == 1; }));
        // References to the pair's own pointers: the reset destroys one side for real while the
        // pair keeps the other alive.
        std::unique_ptr<net::Connection>& going = client_goes ? pair->client_connection : pair->server_connection;
        std::unique_ptr<net::Connection>& staying = client_goes ? pair->server_connection : pair->client_connection;
        going.reset();
        // An end that raised would escape from receive_until and fail the test, so the staying
        // side must see a close without error or payload.
        EXPECT_TRUE(receive_until(*staying, [&] { return staying->closed(); }).empty());
        EXPECT_TRUE(staying->closed());
        EXPECT_TRUE(staying->secure());  // keeps what it had at completion
    }
}

TEST(TlsServer, ServerPinComesFromTheIdentityAndStaysWithTheKeyDirectory) {
    ScratchDir dir;
    // This endpoint is gone at the end of the statement, so the equal pin of the next one must
    // come from what was kept in the key directory.
    const std::string first = net::make_endpoint(key_dir_server(dir))->server_pin();
    EXPECT_EQ(first.size(), 51u);
    EXPECT_EQ(net::make_endpoint(key_dir_server(dir))->server_pin(), first);
    EXPECT_EQ(net::make_endpoint({})->server_pin(), "");
    // A key path alone, without a certificate or key directory, gives no pin, and asking for it
    // must not create the file.
    net::TransportOptions key_only;
    key_only.tls_key = dir.file("unused.key");
    EXPECT_EQ(net::make_endpoint(key_only)->server_pin(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("unused.key")));
}

} // namespace
} // namespace ravo::test
