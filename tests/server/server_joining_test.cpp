// Connections that are joining are answered during a tick: between batches
// of the tick's views the server serves them, so a Join that arrives while
// the views are produced gets its baseline before the tick's updates go out
// to the players. Against a Server in this process on 127.0.0.1 with a
// world of 1000 bots and 97 viewers (ravo-swarm's sessions and one of the
// test's own), which makes each tick's views take a while.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "server/ops/event_log.hpp"
#include "server/server.hpp"
#include "tests/server/server_thread.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The records of one raw connection, as far as they have arrived.
class RecordReader {
public:
    explicit RecordReader(test::RawPeer& peer) : peer_(peer) {}

    // Takes in what has arrived without waiting; false once the peer closed.
    bool take() {
        char chunk[65536];
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::recv(peer_.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        while (buffer_.size() >= 4) {
            std::size_t length = 0;
            for (int b = 3; b >= 0; --b) {
                length = length << 8 | static_cast<unsigned char>(buffer_[static_cast<std::size_t>(b)]);
            }
            if (buffer_.size() < 4 + length) {
                break;
            }
            records_.push_back(decode_record(buffer_.substr(4, length)));
            buffer_.erase(0, 4 + length);
        }
        return true;
    }

    // The first record of `type` from index `from` on, waiting at most
    // `limit` for it; null when none came.
    const Message* wait_for(MessageType type, std::size_t from, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        for (int i = 0; i < 100000; ++i) {
            for (std::size_t k = from; k < records_.size(); ++k) {
                if (records_[k].type == message_type_id(type)) {
                    return &records_[k];
                }
            }
            if (!take() || Clock::now() >= until) {
                return nullptr;
            }
            std::this_thread::sleep_for(100us);
        }
        return nullptr;
    }

    std::vector<Message>& records() { return records_; }

private:
    test::RawPeer& peer_;
    std::string buffer_;
    std::vector<Message> records_;
};

// The highest tick of the entity records in `records`.
std::uint64_t last_view_tick(const std::vector<Message>& records) {
    std::uint64_t tick = 0;
    for (const Message& m : records) {
        if (m.type == message_type_id(MessageType::EntityUpdate) ||
            m.type == message_type_id(MessageType::EntityEnter)) {
            tick = std::max(tick, m.tick);
        }
    }
    return tick;
}

void send_record(test::RawPeer& peer, const Message& message) {
    peer.send_bytes(test::raw_frame(encode_record(message)));
}

// Hello, Welcome, Join: the BaselineEnd's tick; none when it did not come.
std::optional<std::uint64_t> join_until_baseline(test::RawPeer& peer, RecordReader& reader) {
    send_record(peer, test::make_hello(capability_bit(Capability::Marker)));
    const Message* welcome = reader.wait_for(MessageType::Welcome, 0, 3000ms);
    if (welcome == nullptr) {
        return std::nullopt;
    }
    Message join;
    join.type = message_type_id(MessageType::Join);
    join.session = welcome->session;
    send_record(peer, join);
    const Message* end = reader.wait_for(MessageType::BaselineEnd, 0, 3000ms);
    if (end == nullptr) {
        return std::nullopt;
    }
    return end->tick;
}

// 1000 bots at 60 ticks per second make each tick's views take a while.
test::ServerThread busy_server() {
    ServerOptions options;
    options.tick_rate = 60;
    options.bots = 1000;
    options.capacity = 1000;
    ConnectionLimits limits;
    limits.first_record_ms = 20000;
    limits.handshake_ms = 60000;  // the viewer of the test stays before its BaselineAck
    limits.unjoined = 1000;
    limits.unjoined_per_address = 1000;
    limits.players_per_address = 1000;  // the swarm's 96 players come from one address
    return test::ServerThread(options, limits);
}

TEST(ServerJoining, JoinDuringTheViewsOfATickGetsItsBaselineBeforeTheTickUpdatesGoOut) {
    test::ServerThread server = busy_server();
    const std::string port = std::to_string(server.port());
    test::BackgroundProcess swarm(std::string(RAVO_BIN_DIR) + "/ravo-swarm",
                                  {"--host", "127.0.0.1", "--port", port, "--sessions", "96",
                                   "--ramp-per-second", "1000", "--duration-ms", "60000"});

    // The test's viewer: synced from its baseline on, it gets the records of
    // every tick (bots move in its view all the time).
    test::RawPeer viewer = test::RawPeer::connect(server.port());
    RecordReader viewer_records(viewer);
    ASSERT_TRUE(join_until_baseline(viewer, viewer_records).has_value());

    // A joining connection's baseline names the tick it was taken in. Taken
    // between ticks, it comes after every update of that tick; taken between
    // the tick's views, the viewer's updates of that tick follow it.
    bool before_updates = false;
    std::uint64_t seen = 0;  // the viewer's highest tick so far
    const auto until = Clock::now() + 60s;
    for (int attempt = 0; attempt < 2000 && !before_updates && Clock::now() < until; ++attempt) {
        ASSERT_TRUE(viewer_records.take());
        seen = std::max(seen, last_view_tick(viewer_records.records()));
        viewer_records.records().clear();
        test::RawPeer joining = test::RawPeer::connect(server.port());
        RecordReader joining_records(joining);
        const std::optional<std::uint64_t> baseline = join_until_baseline(joining, joining_records);
        ASSERT_TRUE(baseline.has_value());
        const std::uint64_t tick = *baseline;
        ASSERT_TRUE(viewer_records.take());
        seen = std::max(seen, last_view_tick(viewer_records.records()));
        if (seen >= tick) {
            continue;
        }
        // Inconclusive unless the viewer has updates of that very tick.
        const std::size_t from = viewer_records.records().size();
        const auto wait_until = Clock::now() + 5s;
        for (int i = 0; i < 100000 && Clock::now() < wait_until; ++i) {
            ASSERT_TRUE(viewer_records.take());
            const auto& records = viewer_records.records();
            const auto of_tick = std::find_if(records.begin() + static_cast<std::ptrdiff_t>(from), records.end(),
                                              [&](const Message& m) { return m.tick >= tick; });
            if (of_tick != records.end()) {
                before_updates = of_tick->tick == tick;
                break;
            }
            std::this_thread::sleep_for(100us);
        }
    }
    EXPECT_TRUE(before_updates);
}

} // namespace
} // namespace ravo::server
