// Plain connections carried through one io_uring, against raw peers on
// 127.0.0.1: frames both ways, a short send, the peer's close and reset,
// and a connection destroyed while its send is in flight. Skipped with the
// reason where the kernel (or a container) refuses io_uring.

#include "shared/net/uring/ring_connections.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/net/uring/uring_probe.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::net {
namespace {

using namespace std::chrono_literals;
using test::raw_frame;

class RingConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = uring_refusal();
        if (!why.empty()) GTEST_SKIP() << "io_uring refused: " << why;
        server_ = test::listen_loopback();
        ring_ = std::make_unique<RingConnections>(4);
    }

    // A connection accepted from a new raw peer, attached under `slot`.
    std::unique_ptr<TcpConnection> attached(std::size_t slot, int peer_receive_buffer = 0) {
        peers_.push_back(std::make_unique<test::RawPeer>(test::RawPeer::connect(server_.port, peer_receive_buffer)));
        std::unique_ptr<Connection> accepted = test::accept_within(*server_.endpoint);
        EXPECT_NE(accepted, nullptr);
        std::unique_ptr<TcpConnection> tcp(dynamic_cast<TcpConnection*>(accepted.release()));
        EXPECT_TRUE(ring_->attach(slot, *tcp));
        EXPECT_FALSE(ring_->attach(slot, *tcp));  // taken
        return tcp;
    }

    // Waits (at most 200 turns of 10 ms) until `slot` has an event that
    // `wanted` accepts; what the connection received meanwhile is kept.
    template <typename Wanted>
    bool wait_for(std::size_t slot, TcpConnection& connection, Wanted wanted) {
        for (int turn = 0; turn < 200; ++turn) {
            (void)ring_->wait(10);
            for (const RingConnections::Event& event : ring_->events()) {
                if (event.slot != slot) continue;
                if (event.input) {
                    for (std::string_view view : connection.receive_views()) received_.emplace_back(view);
                }
                if (wanted(event)) return true;
            }
        }
        return false;
    }

    test::LoopbackServer server_;
    std::vector<std::unique_ptr<test::RawPeer>> peers_;
    std::unique_ptr<RingConnections> ring_;
    std::vector<std::string> received_;
};

TEST_F(RingConnectionsTest, FramesGoBothWaysAndSendsAreCounted) {
    auto connection = attached(1);
    connection->send("hello");
    connection->send("world");
    ring_->want_send(1);
    ASSERT_TRUE(wait_for(1, *connection, [](const auto& event) { return event.sent; }));
    EXPECT_TRUE(connection->drained());
    SendCounters counters;
    connection->flush(&counters);
    EXPECT_EQ(counters.frames, 2u);
    EXPECT_EQ(peers_[0]->read_bytes(18, 1000ms), raw_frame("hello") + raw_frame("world"));

    const std::string wire = raw_frame("one") + raw_frame("two");
    peers_[0]->send_bytes(wire.substr(0, 5));
    peers_[0]->send_bytes(wire.substr(5));
    ASSERT_TRUE(wait_for(1, *connection, [&](const auto&) { return received_.size() >= 2; }));
    EXPECT_EQ(received_, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(connection->closed());
}

TEST_F(RingConnectionsTest, ABacklogLargerThanTheSocketTakesGoesOutInFull) {
    // A peer with a small receive buffer takes the backlog in parts: short
    // sends, each rest sent again until everything arrived.
    auto connection = attached(0, 4096);
    const std::string payload(60000, 'b');
    for (int i = 0; i < 8; ++i) connection->send(payload);
    ring_->want_send(0);
    std::string wire;
    const std::size_t total = 8 * (payload.size() + 4);
    for (int turn = 0; turn < 500 && wire.size() < total; ++turn) {
        (void)ring_->wait(1);
        wire += peers_[0]->read_bytes(total - wire.size(), 2ms);
    }
    ASSERT_EQ(wire.size(), total);
    EXPECT_EQ(wire.substr(0, 4), test::le32(60000));
    for (int turn = 0; turn < 100 && !connection->drained(); ++turn) (void)ring_->wait(1);
    EXPECT_TRUE(connection->drained());
    SendCounters counters;
    connection->flush(&counters);
    EXPECT_EQ(counters.frames, 8u);
}

TEST_F(RingConnectionsTest, TheEndOfTheStreamStaysReadableUntilTheConnectionGoes) {
    auto closing = attached(2);
    auto resetting = attached(3);
    peers_[0]->send_bytes(raw_frame("bye"));
    peers_[0]->close();
    ASSERT_TRUE(wait_for(2, *closing, [&](const auto&) { return closing->closed(); }));
    EXPECT_EQ(received_, std::vector<std::string>{"bye"});
    // Shown again at every wait, as epoll shows a readable end.
    (void)ring_->wait(0);
    ASSERT_EQ(ring_->events().size(), 1u);
    EXPECT_EQ(ring_->events()[0].slot, 2u);
    EXPECT_TRUE(ring_->events()[0].input);
    closing.reset();
    EXPECT_FALSE(ring_->attached(2));

    peers_[1]->send_bytes(std::string("\x09\x00", 2));
    peers_[1]->reset();
    ASSERT_TRUE(wait_for(3, *resetting, [&](const auto&) { return resetting->closed(); }));
    EXPECT_EQ(received_.size(), 1u);  // a reset is no error and drops the partial frame
}

TEST_F(RingConnectionsTest, AConnectionDestroyedWithASendInFlightLeavesNothingBehind) {
    // The peer reads nothing, so the backlog's sends stay in flight.
    auto connection = attached(1, 4096);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(connection->native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string payload(65536, 's');
    for (int i = 0; i < 64; ++i) connection->send(payload);
    ring_->want_send(1);
    for (int turn = 0; turn < 200 && !connection->send_in_flight(); ++turn) (void)ring_->wait(1);
    for (int turn = 0; turn < 5; ++turn) (void)ring_->wait(1);
    ASSERT_TRUE(connection->send_in_flight());
    connection.reset();
    EXPECT_FALSE(ring_->attached(1));
    EXPECT_EQ(ring_->sends_in_flight(), 1u);  // its buffer now held by the ring
    // The slot takes a new connection; the old one's completions find
    // nothing of it.
    auto next = attached(1);
    peers_[1]->send_bytes(raw_frame("fresh"));
    ASSERT_TRUE(wait_for(1, *next, [&](const auto&) { return !received_.empty(); }));
    EXPECT_EQ(received_, std::vector<std::string>{"fresh"});
    // The ring's end waits for the send it holds the buffer of.
    peers_[0].reset();
    ring_.reset();
}

}  // namespace
}  // namespace ravo::net
