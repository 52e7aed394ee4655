// ravo-server with its players' connections on I/O threads: a crowd of
// players that join one after another, watch the bots for a while and leave
// one after another gets every tick's updates, and the server's event lines
// are those it writes when one thread serves everything; so through
// io_uring and through epoll alike.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/net/uring/uring_probe.hpp"
#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/event_lines.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/process/strace_notes.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";
constexpr int crowd_size = 24;

// One raw player connection and the records it has received.
class Player {
public:
    explicit Player(int port) : peer_(test::RawPeer::connect(port)) {}

    // Takes in what has arrived without waiting; false once the server closed.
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
        std::size_t at = 0;
        while (buffer_.size() - at >= 4) {
            std::size_t length = 0;
            for (int b = 3; b >= 0; --b) {
                length = length << 8 | static_cast<unsigned char>(buffer_[at + static_cast<std::size_t>(b)]);
            }
            if (buffer_.size() - at < 4 + length) {
                break;
            }
            records_.push_back(decode_record(buffer_.substr(at + 4, length)));
            at += 4 + length;
        }
        buffer_.erase(0, at);
        return true;
    }

    void send(const Message& message) { peer_.send_bytes(test::raw_frame(encode_record(message))); }

    // The first record of `type` (at most `limit` away), while `others` are
    // kept reading; null when none came.
    const Message* wait_for(MessageType type, std::vector<std::unique_ptr<Player>>& others) {
        const auto until = Clock::now() + 10s;
        for (int i = 0; i < 100000 && Clock::now() < until; ++i) {
            for (const Message& m : records_) {
                if (m.type == message_type_id(type)) {
                    return &m;
                }
            }
            if (!take()) {
                return nullptr;
            }
            for (const std::unique_ptr<Player>& other : others) {
                other->take();
            }
            std::this_thread::sleep_for(200us);
        }
        return nullptr;
    }

    // Hello, Join, BaselineAck: true once the session is active.
    bool join(std::vector<std::unique_ptr<Player>>& others) {
        send(test::make_hello(capability_bit(Capability::Marker)));
        const Message* welcome = wait_for(MessageType::Welcome, others);
        if (welcome == nullptr) {
            return false;
        }
        session_ = welcome->session;
        Message join;
        join.type = message_type_id(MessageType::Join);
        join.session = session_;
        send(join);
        const Message* end = wait_for(MessageType::BaselineEnd, others);
        if (end == nullptr) {
            return false;
        }
        Message ack;
        ack.type = message_type_id(MessageType::BaselineAck);
        ack.session = session_;
        ack.tick = end->tick;
        send(ack);
        if (wait_for(MessageType::SessionActive, others) == nullptr) {
            return false;
        }
        records_.clear();
        return true;
    }

    // Leave, then the server's close (at most 10 s away).
    bool leave() {
        Message leave;
        leave.type = message_type_id(MessageType::Leave);
        leave.session = session_;
        send(leave);
        const auto until = Clock::now() + 10s;
        for (int i = 0; i < 100000 && Clock::now() < until; ++i) {
            if (!take()) {
                return true;
            }
            std::this_thread::sleep_for(200us);
        }
        return false;
    }

    // The ticks of the entity updates received since the session became active.
    std::set<std::uint64_t> update_ticks() const {
        std::set<std::uint64_t> ticks;
        for (const Message& m : records_) {
            if (m.type == message_type_id(MessageType::EntityUpdate)) {
                ticks.insert(m.tick);
            }
        }
        return ticks;
    }

private:
    test::RawPeer peer_;
    std::string buffer_;
    std::vector<Message> records_;
    std::uint64_t session_ = 0;
};

struct CrowdRun {
    std::vector<std::set<std::uint64_t>> ticks;  // per player
    std::vector<std::string> events;             // the server's lines, less what differs from run to run
};

// What a line says but for its time and what the server or the system
// picks at random (the session, the client's port, the key), and its uptime.
std::string steady_part(const std::string& line) {
    json event = json::parse(line);
    for (const char* key : {"time", "session", "address", "port", "pin", "uptime_ms"}) {
        event.erase(key);
    }
    return event.dump();
}

CrowdRun run_crowd(const std::string& io_threads, const std::string& io) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--io-threads", io_threads, "--io", io, "--bots", "20", "--capacity", "100",
                                "--players-per-address", "100", "--unjoined-per-address", "100"});
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < crowd_size; ++i) {
        auto player = std::make_unique<Player>(std::stoi(server.port()));
        EXPECT_TRUE(player->join(players)) << "player " << i;
        players.push_back(std::move(player));
    }
    // Two seconds of ticks (40 at the default rate) for everyone at once.
    const auto until = Clock::now() + 2s;
    for (int i = 0; i < 100000 && Clock::now() < until; ++i) {
        for (const std::unique_ptr<Player>& player : players) {
            EXPECT_TRUE(player->take());
        }
        std::this_thread::sleep_for(1ms);
    }
    CrowdRun run;
    for (const std::unique_ptr<Player>& player : players) {
        player->take();
        run.ticks.push_back(player->update_ticks());
    }
    for (const std::unique_ptr<Player>& player : players) {
        EXPECT_TRUE(player->leave());
    }
    for (const std::string& line : server.stop()) {
        run.events.push_back(steady_part(line));
    }
    EXPECT_EQ(server.exit_status(), 0);
    return run;
}

class ServerIoThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerIoThreads, EveryPlayerGetsEveryTickAndTheEventsAreThoseOfOneThread) {
    const std::string io = GetParam();
    if (io == "uring") {
        if (const std::string refusal = net::uring_refusal(); !refusal.empty()) {
            GTEST_SKIP() << "io_uring is refused here: " << refusal;
        }
    }
    const CrowdRun threaded = run_crowd("4", io);
    ASSERT_EQ(threaded.ticks.size(), static_cast<std::size_t>(crowd_size));
    // Bots move all the time: every tick brings every player updates. A
    // server that falls behind skips ticks (for all alike), so each player's
    // ticks are those all players got, from the latest first to the earliest
    // last, and nobody stops getting them before the others.
    std::uint64_t first = 0;
    std::uint64_t last = UINT64_MAX;
    std::uint64_t latest = 0;
    for (const std::set<std::uint64_t>& ticks : threaded.ticks) {
        ASSERT_FALSE(ticks.empty());
        first = std::max(first, *ticks.begin());
        last = std::min(last, *ticks.rbegin());
        latest = std::max(latest, *ticks.rbegin());
    }
    ASSERT_GE(last, first + 10);
    EXPECT_LE(latest - last, 2u);
    std::set<std::uint64_t> all;
    for (const std::set<std::uint64_t>& ticks : threaded.ticks) {
        all.insert(ticks.lower_bound(first), ticks.upper_bound(last));
    }
    for (std::size_t i = 0; i < threaded.ticks.size(); ++i) {
        const std::set<std::uint64_t>& ticks = threaded.ticks[i];
        const std::set<std::uint64_t> own(ticks.lower_bound(first), ticks.upper_bound(last));
        EXPECT_EQ(own, all) << "player " << i << " missed a tick";
    }
    const CrowdRun single = run_crowd("1", io);
    ASSERT_EQ(threaded.events.size(), single.events.size());
    for (std::size_t i = 0; i < single.events.size(); ++i) {
        EXPECT_EQ(threaded.events[i], single.events[i]) << "line " << i;
    }
    EXPECT_GE(threaded.events.size(), static_cast<std::size_t>(2 * crowd_size));
}

// Where the kernel refuses io_uring (refused here by strace's fault
// injection, where strace is there and may trace), auto serves through
// epoll, and uring asked for outright ends the program with the reason.
TEST(ServerIoChoice, AutoFallsBackToEpollAndUringEndsWhereIoUringIsRefused) {
    const char* strace = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs " << strace;
    const auto traced = [&](const char* io) {
        return test::run_process(strace,
                                 {"-f", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=io_uring_setup", "-e",
                                  "inject=io_uring_setup:error=EPERM", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                  server_program, "--host", "127.0.0.1", "--port", "0", "--io-threads", "2",
                                  "--io", io, "--duration-ms", "200"},
                                 std::nullopt, 30s);
    };
    const test::ProcessResult automatic = traced("auto");
    if (automatic.exit_status != 0 && automatic.err.rfind("strace:", 0) == 0) {
        GTEST_SKIP() << "strace cannot trace here: " << automatic.err;
    }
    EXPECT_EQ(automatic.exit_status, 0) << automatic.err;
    EXPECT_EQ(test::without_strace_notes(automatic.err), "");
    EXPECT_NE(automatic.out.find("\"event\":\"listening\""), std::string::npos) << automatic.out;

    const test::ProcessResult uring = traced("uring");
    EXPECT_EQ(uring.exit_status, 1);
    EXPECT_EQ(test::without_strace_notes(uring.err),
              "io_uring refused: io_uring_queue_init: Operation not permitted\n");
    EXPECT_EQ(uring.out.find("\"event\":\"listening\""), std::string::npos) << uring.out;
}

INSTANTIATE_TEST_SUITE_P(Loops, ServerIoThreads, ::testing::Values("uring", "epoll"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace ravo
