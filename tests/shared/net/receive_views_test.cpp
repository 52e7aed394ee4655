// Received payloads as views: the same payloads as receive() hands out, with
// an incomplete frame kept by its own connection while other connections of
// the thread receive in between.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/net/tcp_connection.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::net {
namespace {

using namespace std::chrono_literals;

struct Accepted {
    explicit Accepted(test::LoopbackServer& server)
        : peer(test::RawPeer::connect(server.port)),
          connection(test::accept_within(*server.endpoint)) {}
    test::RawPeer peer;
    std::unique_ptr<Connection> connection;
    std::vector<std::string> got;

    // One receive; the views are copied before anything else receives.
    void take() {
        for (const std::string_view payload : connection->receive_views()) {
            got.emplace_back(payload);
        }
    }
};

std::string payload_of(std::mt19937& random, std::size_t index) {
    // Mostly short records, now and then one longer than a read.
    const std::size_t size = random() % 8 == 0 ? 1 + random() % 9000 : 1 + random() % 120;
    return std::string(size, static_cast<char>('a' + index % 26));
}

TEST(ReceiveViews, PiecesOfTwoStreamsAreCutIntoTheirOwnPayloads) {
    test::LoopbackServer server = test::listen_loopback();
    Accepted a(server);
    Accepted b(server);
    std::mt19937 random(20261219);
    std::vector<std::string> sent_a;
    std::vector<std::string> sent_b;
    for (std::size_t i = 0; i < 200; ++i) {
        sent_a.push_back(payload_of(random, i));
        sent_b.push_back(payload_of(random, i + 7));
    }
    std::string stream_a;
    std::string stream_b;
    for (const std::string& payload : sent_a) stream_a += test::raw_frame(payload);
    for (const std::string& payload : sent_b) stream_b += test::raw_frame(payload);

    // Both peers send in pieces of random sizes, cut anywhere (inside
    // prefixes too); both connections receive after every piece.
    std::size_t at_a = 0;
    std::size_t at_b = 0;
    for (int turn = 0; turn < 20000 && (a.got.size() < sent_a.size() || b.got.size() < sent_b.size());
         ++turn) {
        if (at_a < stream_a.size()) {
            const std::size_t piece = std::min<std::size_t>(1 + random() % 3000, stream_a.size() - at_a);
            a.peer.send_bytes(std::string_view(stream_a).substr(at_a, piece));
            at_a += piece;
        }
        if (at_b < stream_b.size()) {
            const std::size_t piece = std::min<std::size_t>(1 + random() % 3000, stream_b.size() - at_b);
            b.peer.send_bytes(std::string_view(stream_b).substr(at_b, piece));
            at_b += piece;
        }
        a.take();
        b.take();
        if (at_a == stream_a.size() && at_b == stream_b.size()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(a.got, sent_a);
    EXPECT_EQ(b.got, sent_b);
}

TEST(ReceiveViews, AnIncompleteFrameAtCloseIsRefused) {
    test::LoopbackServer server = test::listen_loopback();
    Accepted a(server);
    a.peer.send_bytes(test::raw_frame("whole") + test::le32(10) + "part");
    a.peer.close();
    std::string error;
    for (int turn = 0; turn < 1000 && error.empty(); ++turn) {
        try {
            a.take();
        } catch (const ProtocolError& e) {
            error = e.what();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(error, "partial frame on close");
    EXPECT_EQ(a.got, std::vector<std::string>{"whole"});
}

} // namespace
} // namespace ravo::net
