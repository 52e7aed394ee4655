// What a peer can make a connection hold: the frame limit a receiver sets,
// and a receive buffer fitted to the incomplete frame instead of growing by
// doubling.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shared/net/tcp_connection.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::net {
namespace {

using namespace std::chrono_literals;

struct Accepted {
    test::LoopbackServer server = test::listen_loopback();
    test::RawPeer peer = test::RawPeer::connect(server.port);
    std::unique_ptr<Connection> connection = test::accept_within(*server.endpoint);
    TcpConnection& tcp() { return dynamic_cast<TcpConnection&>(*connection); }
};

// Receives until the peer's bytes have all been read (a few turns).
void settle(Connection& connection) {
    for (int turn = 0; turn < 50; ++turn) {
        connection.receive();
        std::this_thread::sleep_for(1ms);
    }
}

TEST(FrameLimit, ALongerAnnouncedFrameIsRefusedAtOnce) {
    Accepted a;
    a.connection->set_frame_limit(1024);
    a.peer.send_bytes(test::le32(1025));
    std::optional<std::string> error;
    for (int turn = 0; turn < 1000 && !error; ++turn) {
        try {
            a.connection->receive();
        } catch (const ProtocolError& e) {
            error = e.what();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(error, "invalid frame length");
}

TEST(FrameLimit, AFrameUpToTheLimitPassesAndTheLimitCanBeRaised) {
    Accepted a;
    a.connection->set_frame_limit(1024);
    a.peer.send_bytes(test::raw_frame(std::string(1024, 'h')));
    settle(*a.connection);
    a.connection->set_frame_limit(65536);
    a.peer.send_bytes(test::raw_frame(std::string(5000, 'x')));
    std::size_t got = 0;
    for (int turn = 0; turn < 1000 && got < 1; ++turn) {
        got += a.connection->receive().size();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, 1u);
}

TEST(FrameLimit, TheReceiveBufferHoldsTheIncompleteFrameAndNoMore) {
    Accepted a;
    // 60000 announced, 40000 sent: the buffer holds the frame's size, not
    // the next power of two above what has arrived.
    a.peer.send_bytes(test::le32(60000) + std::string(40000, 'x'));
    settle(*a.connection);
    EXPECT_GE(a.tcp().receive_capacity(), 40004u);
    EXPECT_LE(a.tcp().receive_capacity(), 60004u + 4096u);
    // Once the frame is complete and taken, nothing is kept.
    a.peer.send_bytes(std::string(20000, 'x'));
    settle(*a.connection);
    EXPECT_LE(a.tcp().receive_capacity(), 2u * 4096u);
}

} // namespace
} // namespace ravo::net
