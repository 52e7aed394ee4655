/*
 * Puts exact bytes, closes and resets on loopback sockets and checks what a TCP connection makes
 * of them, and reads back exactly what it writes. send() only queues a frame; flush() writes what
 * the socket takes and adds finished frames to the counters; receive() hands out complete
 * payloads, which the pump helpers collect in a PumpSide. Most tests share a fixture with one
 * accepted connection and one raw peer, and a variant asks for a small receive buffer so that
 * writes stop inside a frame. The last tests join two real connections.
 */
#include "shared/net/tcp_connection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/wine_host.hpp"

namespace ravo::net {
namespace {

using namespace std::chrono_literals;
using test::le32;
using test::raw_frame;

// A transport connection accepted from a raw socket peer, so that tests can
// put exact bytes on the wire and read exact bytes back.
class RawPeerTest : public ::testing::Test {
protected:
    void connect_peer(int receive_buffer = 0) {
        server_ = test::listen_loopback();
        peer_.emplace(test::RawPeer::connect(server_.port, receive_buffer));
        connection_ = test::accept_within(*server_.endpoint);
        ASSERT_NE(connection_, nullptr);
        // side_ only borrows the connection. connection_ owns it, so nothing may pump side_ after
        // TearDown has reset it.
        side_.connection = connection_.get();
    }
    void SetUp() override { connect_peer(); }
    void TearDown() override {
        connection_.reset();
        peer_.reset();
    }

    // Pumps the connection until `count` payloads arrived in total.
    bool receive_count(std::size_t count) {
        return test::pump_until(side_, [&] { return side_.received.size() >= count; });
    }
    // Pumps until the connection raises; returns the message.
    std::string receive_error() {
        try {
            // The condition is never true, so pumping ends with an exception or at the helper's
            // time limit.
            test::pump_until(side_, [] { return false; });
        } catch (const ProtocolError& error) {
            // Caught first and marked, so a test can tell a protocol fault from any other
            // runtime_error.
            return std::string("ProtocolError: ") + error.what();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no exception";
    }

    test::LoopbackServer server_;
    std::optional<test::RawPeer> peer_;
    std::unique_ptr<Connection> connection_;
    test::PumpSide side_;
};

TEST_F(RawPeerTest, LargestPayloadGoesOutAsOneFrame) {
    std::string payload(65536, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Multiplying by 7 runs through all 256 byte values before repeating, so a small shift in
        // the stream shows up.
        payload[i] = static_cast<char>(i * 7);
    }
    connection_->send(payload);
    EXPECT_EQ(connection_->queued_bytes(), 65540u);
    EXPECT_EQ(connection_->queued_frames(), 1u);
    EXPECT_FALSE(connection_->drained());

    SendCounters counters;
    std::string wire;
    // Flushing and reading take turns because the socket buffers may hold less than the whole
    // frame; the peer has to make room before the rest can be written.
    for (int i = 0; i < 1000 && wire.size() < 65540; ++i) {
        connection_->flush(&counters);
        wire += peer_->read_bytes(65540 - wire.size(), 10ms);
    }
    EXPECT_TRUE(connection_->drained());
    EXPECT_EQ(connection_->queued_bytes(), 0u);
    EXPECT_EQ(counters.frames, 1u);
    // The counter leaves out the prefix: 65536 payload bytes against 65540 on the wire. The frame
    // counts once, however many flushes it took.
    EXPECT_EQ(counters.payload_bytes, 65536u);
    ASSERT_EQ(wire.size(), 65540u);
    EXPECT_EQ(wire.substr(0, 4), std::string("\x00\x00\x01\x00", 4));
    EXPECT_EQ(wire.substr(4), payload);
}

TEST_F(RawPeerTest, LargestIncomingFrameIsAccepted) {
    std::string payload(65536, 'L');
    // The small frame behind the largest one shows that cutting resumes at the right byte, 65540.
    peer_->send_bytes(std::string("\x00\x00\x01\x00", 4) + payload + raw_frame("next"));
    ASSERT_TRUE(receive_count(2));
    EXPECT_EQ(side_.received[0], payload);
    EXPECT_EQ(side_.received[1], "next");
}

TEST(TcpConnectionFraming, InvalidIncomingLengths) {
    for (unsigned length : {0u, 65537u}) {
        SCOPED_TRACE(length);
        // Each length gets a new connection, since the one before has already failed with a
        // protocol error.
        test::LoopbackServer server = test::listen_loopback();
        test::RawPeer peer = test::RawPeer::connect(server.port);
        auto connection = test::accept_within(*server.endpoint);
        ASSERT_NE(connection, nullptr);
        test::PumpSide side{connection.get(), {}};
        peer.send_bytes(le32(length) + "xyz");
        try {
            test::pump_until(side, [] { return false; });
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& error) {
            EXPECT_STREQ(error.what(), "invalid frame length");
        }
    }
}

TEST_F(RawPeerTest, TwoFramesInOneReadComeOutInOrder) {
    peer_->send_bytes(raw_frame("one") + raw_frame("two"));
    // Waits for the first payload only, so the comparison below also requires the second to have
    // come in the same pump turn.
    ASSERT_TRUE(test::pump_until(side_, [&] { return !side_.received.empty(); }));
    EXPECT_EQ(side_.received, (std::vector<std::string>{"one", "two"}));
}

TEST_F(RawPeerTest, FrameSentOneByteAtATimeArrivesWhenComplete) {
    std::string frame = raw_frame("slow");
    // Stops before the last byte. The first seven bytes of this eight-byte frame must yield
    // nothing, and the short sleeps give each one time to arrive.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        peer_->send_bytes(frame.substr(i, 1));
        for (int turn = 0; turn < 3; ++turn) {
            std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(connection_->receive().empty()) << "after byte " << i;
        }
    }
    peer_->send_bytes(frame.substr(frame.size() - 1));
    ASSERT_TRUE(receive_count(1));
    EXPECT_EQ(side_.received, std::vector<std::string>{"slow"});
}

TEST_F(RawPeerTest, CloseInsideAPrefixIsAPartialFrame) {
    // The stream ends after three of the four prefix bytes.
    peer_->send_bytes(raw_frame("whole") + std::string("\x05\x00\x00", 3));
    peer_->close();
    EXPECT_EQ(receive_error(), "ProtocolError: partial frame on close");
    EXPECT_TRUE(connection_->closed());
    // A call that throws returns no payloads, so "whole" must have been handed out by an earlier
    // receive() than the one that raised the error.
    EXPECT_EQ(side_.received, std::vector<std::string>{"whole"});
}

TEST_F(RawPeerTest, CloseAfterCompleteFramesDeliversThem) {
    peer_->send_bytes(raw_frame("a") + raw_frame("bb"));
    peer_->close();
    ASSERT_TRUE(test::pump_until(side_, [&] { return connection_->closed(); }));
    // Pumping on after the close shows that no payload comes twice and that receiving from a
    // closed connection raises nothing.
    test::pump_until(side_, [] { return false; }, 5ms);
    EXPECT_EQ(side_.received, (std::vector<std::string>{"a", "bb"}));
    EXPECT_TRUE(connection_->closed());
    EXPECT_TRUE(connection_->receive().empty());
}

TEST_F(RawPeerTest, ResetIsReportedAsClosedNotAsAnError) {
    if (test::running_under_wine()) {
        GTEST_SKIP() << "Wine reports a reset peer as an orderly close";
    }
    // Half a prefix is left waiting. An orderly close here would be a partial frame, but a reset
    // must only mark the connection closed.
    peer_->send_bytes(std::string("\x09\x00", 2));
    std::this_thread::sleep_for(5ms);
    peer_->reset();
    ASSERT_TRUE(test::pump_until(side_, [&] { return connection_->closed(); }));
    EXPECT_TRUE(side_.received.empty());
    EXPECT_TRUE(connection_->receive().empty());

    // Queueing still works on a closed connection; the error comes from the flush.
    connection_->send("after the reset");
    try {
        connection_->flush();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection closed while sending");
    }
}

TEST_F(RawPeerTest, SendingToAClosedPeerEventuallyFails) {
    peer_->close();
    std::string message = "no exception";
    // The first writes can succeed, because the peer's system answers with a reset only after data
    // reaches the closed socket. The loop therefore keeps sending until that answer has come back.
    for (int i = 0; i < 200 && message == "no exception"; ++i) {
        try {
            connection_->send("ping");
            connection_->flush();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(message, "connection closed while sending");
}

TEST_F(RawPeerTest, QueueBoundAndKeyedReplacementWhenFull) {
    const std::uint64_t key = 7;
    for (int i = 0; i < 256; ++i) {
        // Only the last of the 256 frames has a key, so "replaced" can take its slot while an
        // unkeyed send is refused.
        connection_->send(i == 255 ? std::string("keyed") : "frame " + std::to_string(i),
                          i == 255 ? key : 0);
    }
    try {
        connection_->send("one too many");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "output queue full");
    }
    EXPECT_EQ(connection_->queued_frames(), 256u);
    connection_->send("replaced", key);
    EXPECT_EQ(connection_->queued_frames(), 256u);

    // These refusals must leave the queue as it was: the wire is compared below with exactly 255
    // numbered frames and the replacement.
    for (std::size_t size : {std::size_t{0}, std::size_t{65537}}) {
        std::string payload(size, 'x');
        try {
            connection_->send(payload);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid outgoing length");
        }
    }

    std::string expected;
    for (int i = 0; i < 255; ++i) {
        expected += raw_frame("frame " + std::to_string(i));
    }
    expected += raw_frame("replaced");
    std::string wire;
    for (int i = 0; i < 1000 && wire.size() < expected.size(); ++i) {
        connection_->flush();
        wire += peer_->read_bytes(expected.size() - wire.size(), 10ms);
    }
    EXPECT_EQ(wire, expected);
    EXPECT_TRUE(connection_->drained());
}

class SlowReaderTest : public RawPeerTest {
protected:
    // Replaces the base SetUp instead of calling it, so only one peer is connected, with its
    // receive buffer set.
    void SetUp() override { connect_peer(4096); }
};

TEST_F(SlowReaderTest, PartlyWrittenFrameIsResumedWhereItStopped) {
    constexpr std::size_t frame_size = 65540;
    // As many frames as the queue can hold, 256 * 65540 bytes or about 16 MiB, to be more than the
    // sockets take at once.
    constexpr std::size_t frames = 256;
    std::string expected;
    for (std::size_t f = 0; f < frames; ++f) {
        std::string payload(65536, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // The f * 17 term gives each of the 256 frames a different first byte, so swapped or
            // repeated frames cannot compare equal.
            payload[i] = static_cast<char>((i * 31 + f * 17) & 0xff);
        }
        // Must come before the send, which moves the payload away.
        expected += raw_frame(payload);
        connection_->send(std::move(payload));
    }

    SendCounters counters;
    connection_->flush(&counters);
    ASSERT_FALSE(connection_->drained()) << "the socket took all 16 MiB at once";

    // Read a little at a time until a frame is left half written.
    std::string wire;
    auto written_part = [&] {
        // Works because all frames have the same size: two queued frames with 130080 bytes left
        // give 131080 - 130080 = 1000 bytes already written.
        return connection_->queued_frames() * frame_size - connection_->queued_bytes();
    };
    // A result of 0 means writing stopped exactly between two frames, so the peer reads a little
    // more to let the next one start.
    for (int i = 0; i < 2000 && written_part() == 0 && !connection_->drained(); ++i) {
        wire += peer_->read_bytes(1000, 5ms);
        connection_->flush(&counters);
    }
    ASSERT_GT(written_part(), 0u);
    EXPECT_LT(written_part(), frame_size);
    // The half-written frame is still queued and not yet counted.
    EXPECT_EQ(counters.frames, frames - connection_->queued_frames());

    for (int i = 0; i < 20000 && wire.size() < expected.size(); ++i) {
        connection_->flush(&counters);
        wire += peer_->read_bytes(expected.size() - wire.size(), 2ms);
    }
    EXPECT_TRUE(connection_->drained());
    EXPECT_EQ(connection_->queued_bytes(), 0u);
    EXPECT_EQ(counters.frames, frames);
    EXPECT_EQ(counters.payload_bytes, frames * 65536u);
    ASSERT_EQ(wire.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both 16 MiB strings.
    EXPECT_TRUE(wire == expected) << "the byte stream differs from the queued frames";
}

TEST(TcpConnectionPair, PlainConnectionsReportNoTls) {
    auto pair = test::make_loopback_pair();
    for (Connection* connection : {pair->client_connection.get(), pair->server_connection.get()}) {
        EXPECT_FALSE(connection->secure());
        EXPECT_FALSE(connection->verified());
        EXPECT_EQ(connection->peer_pin(), "");
        EXPECT_FALSE(connection->closed());
        EXPECT_TRUE(connection->drained());
        EXPECT_EQ(static_cast<TcpConnection*>(connection)->state(), ConnectionState::plain);
    }
}

TEST(TcpConnectionPair, ManyFramesBothWaysArriveInOrder) {
    auto pair = test::make_loopback_pair();
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        // Sizes run from 1 to 1 + 199 * 37 = 7364 bytes, and 200 frames stay below the queue's
        // bound of 256, so all can be queued before any pumping.
        sent.push_back(std::string(static_cast<std::size_t>(1 + i * 37), static_cast<char>(i)));
        pair->client_connection->send(sent.back());
        pair->server_connection->send(sent.back());
    }
    ASSERT_TRUE(pair->pump_until([&] {
        return pair->server.received.size() == sent.size() &&
               pair->client.received.size() == sent.size();
    }));
    EXPECT_EQ(pair->server.received, sent);
    EXPECT_EQ(pair->client.received, sent);
}

} // namespace
} // namespace ravo::net
