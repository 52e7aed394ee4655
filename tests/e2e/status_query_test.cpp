// Whole ravo-client runs in query mode against a status peer on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/net/connection.hpp"
#include "shared/protocol/message.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process.hpp"

namespace ravo {
namespace {

const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";

// Answers one status query with a StatusReply holding `text`, or stays
// silent when `answer` is false. Runs on its own thread.
class StatusPeer {
public:
    StatusPeer(std::string text, bool answer)
        : server_(test::listen_loopback()), text_(std::move(text)), answer_(answer) {
        thread_ = std::thread([this] { serve(); });
    }
    ~StatusPeer() {
        done_ = true;
        thread_.join();
        server_.endpoint->shutdown();
    }
    std::string port() const { return std::to_string(server_.port); }
    bool queried() const { return queried_; }

private:
    void serve() {
        auto connection = test::accept_within(*server_.endpoint, std::chrono::seconds(10));
        if (!connection) {
            return;
        }
        test::PumpSide side{connection.get(), {}};
        if (!test::pump_until(side, [&] { return !side.received.empty() || done_; },
                              std::chrono::seconds(10)) ||
            side.received.empty()) {
            return;
        }
        const Message query = decode_record(side.received.front());
        queried_ = query.type == message_type_id(MessageType::StatusQuery);
        if (answer_) {
            Message reply;
            reply.type = message_type_id(MessageType::StatusReply);
            reply.request = query.request;
            reply.players = 3;
            reply.capacity = 48;
            reply.text = text_;
            connection->send(encode_record(reply));
        }
        test::pump_until(side, [&] { return done_.load() || connection->closed(); },
                         std::chrono::seconds(10));
    }

    test::LoopbackServer server_;
    std::string text_;
    bool answer_;
    std::atomic<bool> done_{false};
    std::atomic<bool> queried_{false};
    std::thread thread_;
};

TEST(StatusQueryProgramTest, WritesExactlyOneStatusLineAndExitsZero) {
    StatusPeer peer(R"({"name":"test world","tags":["a","b"]})", true);
    const auto result = test::run_process(client, {"--query", "1", "--port", peer.port()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(peer.queried());
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;

    const auto event = nlohmann::json::parse(result.out);
    const std::vector<std::string> keys = {"event", "players", "capacity", "ping_ms",
                                           "secure", "name", "tags"};
    std::vector<std::string> seen;
    for (const auto& member : event.items()) {
        seen.push_back(member.key());
    }
    std::sort(seen.begin(), seen.end());
    auto expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(event["event"], "status");
    EXPECT_EQ(event["players"], 3);
    EXPECT_EQ(event["capacity"], 48);
    EXPECT_TRUE(event["ping_ms"].is_number_unsigned());
    EXPECT_EQ(event["secure"], false);
    // The server's members follow the fixed ones byte for byte.
    EXPECT_TRUE(result.out.ends_with(R"(,"secure":false,"name":"test world","tags":["a","b"]})"
                                     "\n"))
        << result.out;
}

TEST(StatusQueryProgramTest, FailuresGoToStandardErrorWithStatusOne) {
    struct Case {
        const char* name;
        const char* text;
        bool answer;
        const char* error;
    };
    const Case cases[] = {
        {"invalid status", R"({"players":99})", true, "invalid status\n"},
        {"no answer", "", false, "status query timed out\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StatusPeer peer(test.text, test.answer);
        const auto result = test::run_process(
            client, {"--query", "1", "--port", peer.port(), "--timeout-ms", "200"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, test.error);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
} // namespace ravo
