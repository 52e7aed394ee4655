// Whole ravo-client runs in query mode against a status peer on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/net/connection.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

// Runs the built client as a child process in query mode and checks its exit status, standard
// output and standard error. Most tests point it at an in-process peer that serves a single
// connection on its own thread; the last one starts the real server program and learns its port
// and pin from the event it prints. The peer is built first so that its port can go into the
// client's arguments, and its plain result fields may be read only after its thread has been
// joined.
const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";
const std::string server = std::string(RAVO_BIN_DIR) + "/ravo-server";

// Answers one status query with a StatusReply holding `text`, or stays
// silent when `answer` is false. Runs on its own thread; after finish() it
// tells what the client sent.
class StatusPeer {
public:
    StatusPeer(std::string text, bool answer)
        : server_(test::listen_loopback()), text_(std::move(text)), answer_(answer) {
        // Started in the body, when all members serve() uses already exist; the destructor joins
        // the thread before shutting the endpoint down, so serve() never outlives either.
        thread_ = std::thread([this] { serve(); });
    }
    ~StatusPeer() {
        finish();
        server_.endpoint->shutdown();
    }
    std::string port() const { return std::to_string(server_.port); }
    // Readable without finish(): the flag is atomic and is set before the reply goes out, so a
    // client that got its reply has already made it true.
    bool queried() const { return queried_; }

    // Stops serving once the client has closed (or at once when it never
    // connected) and waits for the thread.
    void finish() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Valid after finish(): records received, and the connection's failure.
    std::size_t records() const { return records_; }
    const std::string& error() const { return error_; }

private:
    void serve() {
        try {
            auto connection = test::accept_within(*server_.endpoint, std::chrono::seconds(10));
            if (!connection) {
                return;
            }
            test::PumpSide side{connection.get(), {}};
            // finish() also ends this wait, so a true result does not mean that a record arrived;
            // that is why the check below tests for an empty list as well.
            const bool asked = test::pump_until(
                side, [&] { return !side.received.empty() || done_; }, std::chrono::seconds(10));
            // Stored now so that the count survives the early return and an exception from
            // decoding; it is replaced by the final count at the end.
            records_ = side.received.size();
            if (!asked || side.received.empty()) {
                return;
            }
            const Message query = decode_record(side.received.front());
            queried_ = query.type == message_type_id(MessageType::StatusQuery);
            if (answer_) {
                Message reply;
                reply.type = message_type_id(MessageType::StatusReply);
                // Carries the query's own request value back, so the reply belongs to that query.
                reply.request = query.request;
                reply.players = 3;
                reply.capacity = 48;
                reply.text = text_;
                connection->send(encode_record(reply));
            }
            // Keeps reading after the reply so that anything else the client sends is counted too.
            // For a silent peer it also holds the connection open, so the client runs into its own
            // timeout rather than a closed connection.
            test::pump_until(side, [&] { return done_.load() || connection->closed(); },
                             std::chrono::seconds(10));
            records_ = side.received.size();
        } catch (const std::exception& error) {
            // An exception leaving the thread function would end the whole test program, so its
            // text is kept for the test to compare.
            error_ = error.what();
        }
    }

    test::LoopbackServer server_;
    std::string text_;
    bool answer_;
    std::atomic<bool> done_{false};
    std::atomic<bool> queried_{false};
    // Neither this nor the error text is atomic: the serving thread writes them, and the join in
    // finish() makes them visible to the test thread.
    std::size_t records_ = 0;
    std::string error_;
    std::thread thread_;
};

TEST(StatusQueryProgramTest, WritesExactlyOneStatusLineAndExitsZero) {
    StatusPeer peer(R"({"name":"test world","tags":["a","b"]})", true);
    const auto result = test::run_process(client, {"--query", "1", "--port", peer.port()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(peer.queried());
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.back(), '\n');
    // The first newline being the last character means there is exactly one line.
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
    // Compares the full set of names, so an extra member fails as well as a missing one: five
    // fixed members plus the two from the peer's text.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(event["event"], "status");
    EXPECT_EQ(event["players"], 3);
    EXPECT_EQ(event["capacity"], 48);
    // The measured time differs from run to run, so only its type is checked.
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
    // The first text repeats "players", a member the client writes itself, and the whole status is
    // refused. In the second case the peer reads the query but sends nothing.
    const Case cases[] = {
        {"invalid status", R"({"players":99})", true, "invalid status\n"},
        {"no answer", "", false, "status query timed out\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StatusPeer peer(test.text, test.answer);
        // The 200 ms limit is far below the peer's 10 s waits, so the client is the side that
        // gives up.
        const auto result = test::run_process(
            client, {"--query", "1", "--port", peer.port(), "--timeout-ms", "200"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, test.error);
        EXPECT_EQ(result.out, "");
    }
}

// Started with standard output closed, the client must not write its event
// into the connection, which would take that descriptor number.
TEST(StatusQueryProgramTest, ClosedStandardOutputLeavesTheConnectionClean) {
    StatusPeer peer(R"({"a":1})", true);
    test::BackgroundProcess process(client, {"--query", "1", "--port", peer.port()},
                                    /*stdout_closed=*/true);
    process.close_stdin();
    const auto result = process.wait();
    // Joins the serving thread before its record count and error text are read.
    peer.finish();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(peer.error(), "");
    // The query is the one expected record; an event written into the connection must not show up
    // as another.
    EXPECT_EQ(peer.records(), 1u);
}

// The reference server on an ephemeral port; its first line names the port.
struct RunningServer {
    std::unique_ptr<test::BackgroundProcess> process;
    std::string port;
    std::string pin;
};

// Port 0 lets the system pick a free port, and the real one is read from the "listening" event.
// Returns nothing if that line does not come within 10 s; a line lacking the port or pin throws
// from at().
std::optional<RunningServer> start_server(std::vector<std::string> args) {
    args.insert(args.end(), {"--host", "127.0.0.1", "--port", "0"});
    RunningServer running;
    running.process = std::make_unique<test::BackgroundProcess>(server, args);
    const auto line = running.process->wait_for_line("\"listening\"", std::chrono::seconds(10));
    if (!line) {
        return std::nullopt;
    }
    const auto event = nlohmann::json::parse(*line);
    running.port = std::to_string(event.at("port").get<int>());
    running.pin = event.at("pin").get<std::string>();
    return running;
}

TEST(StatusQueryProgramTest, QueriesTheReferenceServer) {
    if (!std::filesystem::exists(server)) {
        GTEST_SKIP() << "ravo-server is not built";
    }
    test::ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> server_args;
        bool tls;
    };
    const Case cases[] = {
        {"plain", {"--capacity", "16"}, false},
        {"pinned TLS", {"--capacity", "16", "--key-dir", dir.file("keys")}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto running = start_server(test.server_args);
        ASSERT_TRUE(running.has_value());
        std::vector<std::string> args = {"--query", "1", "--port", running->port};
        if (test.tls) {
            args.insert(args.end(), {"--tls-pin", running->pin});
        }
        const auto result = test::run_process(client, args);
        // Stopped before the checks, so a failed assertion cannot leave the loop with the server
        // still running.
        running->process->send_signal(SIGINT);
        running->process->wait(std::chrono::seconds(10));

        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        ASSERT_FALSE(result.out.empty());
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        const auto event = nlohmann::json::parse(result.out);
        EXPECT_EQ(event["event"], "status");
        // The querying client is not counted as a player, while the capacity of 16 comes from the
        // server's arguments.
        EXPECT_EQ(event["players"], 0);
        EXPECT_EQ(event["capacity"], 16);
        EXPECT_EQ(event["secure"], test.tls);
        EXPECT_EQ(event.contains("peer_pin"), test.tls);
        // The plain case has no such member, and reading a missing key from a const json object is
        // undefined.
        if (test.tls) {
            EXPECT_EQ(event["peer_pin"], running->pin);
        }
    }
}

} // namespace
} // namespace ravo
