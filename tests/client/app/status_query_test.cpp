/*
 * Tests the server status query in three layers: the check of the server's status text, the timing
 * of one query, and whole queries over 127.0.0.1. Timing runs on fake_now, a shared counter that
 * the scripted endpoint and the turn loop advance and the scripted connection reads, so results
 * are exact to the millisecond. Whole queries run against StatusPeer, which answers on its own
 * thread according to a plan. There the measured ping varies, so it is masked before the output
 * line is compared.
 */
#include "client/app/status_query.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/endpoint.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using test::CapturedOutput;
using test::error_of;

// ---------------------------------------------------------------------------
// The status text check on its own.

TEST(StatusMembersTest, ObjectsWithMembersAreMergedUnchanged) {
    // The expected members are the text between the outer braces, byte for byte, ready to be
    // placed in another object. An object holding only blanks gives nothing, so no stray comma or
    // blank follows.
    struct Case {
        std::string text;
        std::string members;
    };
    const Case cases[] = {
        {"", ""},
        {"{}", ""},
        {"{ }", ""},
        {R"({"a":1})", R"("a":1)"},
        {R"({ "a" : 1 , "b":"x" })", R"( "a" : 1 , "b":"x" )"},
        // Nested objects may use any key, the event's own included.
        {R"({"a":{"a":1,"event":2},"b":[{"a":3},{"a":3}]})",
         R"("a":{"a":1,"event":2},"b":[{"a":3},{"a":3}])"},
        {R"({"name":"caf\u00e9 \"x\"","e":"\ud83d\ude00"})",
         R"("name":"caf\u00e9 \"x\"","e":"\ud83d\ude00")"},
        {"{\"utf8\":\"\xC3\xA9\"}", "\"utf8\":\"\xC3\xA9\""},
        {R"({"Event":1,"players_max":2})", R"("Event":1,"players_max":2)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(status_members(test.text), test.members);
    }
}

// A server may nest deeply; the check walks the text without recursion.
TEST(StatusMembersTest, DeepNestingIsChecked) {
    // The result lacks only the two outer braces, hence the size minus 2. All 60000 brackets have
    // to come back.
    const std::string deep = "{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}";
    EXPECT_EQ(status_members(deep).size(), deep.size() - 2);
    // Every one of the 30000 opened arrays is left unclosed, and this has to end in an exception.
    const std::string unbalanced = "{\"a\":" + std::string(30000, '[') + "}";
    EXPECT_THROW(status_members(unbalanced), std::runtime_error);
}

TEST(StatusMembersTest, AnythingElseIsAnInvalidStatus) {
    const std::string refused[] = {
        "{",
        "}",
        "x",
        "[]",
        R"("text")",
        " {}",
        "{} ",
        "{\n}",
        "{\"a\":1,\n\"b\":2}",
        "{\t\"a\":1}",
        "{\r}",
        "{\"a\":\"\x01\"}",
        "{\"a\":1}{\"b\":2}",
        "{}}",
        "{\"a\":1,}",
        "{\"a\":}",
        "{'a':1}",
        "{a:1}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":NaN}",
        "{\"a\":\"\xff\"}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":1,\"b\":{},\"a\":{}}",
        "{\"event\":\"x\"}",
        "{\"players\":1}",
        "{\"capacity\":1}",
        "{\"ping_ms\":1}",
        "{\"secure\":true}",
        "{\"peer_pin\":\"sha256/x\"}",
        "{\"\\u0065vent\":1}",
        std::string("{\"a\":1\0}", 9),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { status_members(text); }), "invalid status");
    }
}

// ---------------------------------------------------------------------------
// The round trip, measured on simulated time against a scripted connection.

std::uint64_t fake_now = 0;

// What the fake server does and when. The times of a case are on the fake_now clock, except
// connect_ms, which is a duration. Cases fill the fields by position, so their order matters.
struct Script {
    std::uint64_t connect_ms = 0;     // time the connect takes
    int flushes_to_drain = 1;         // 0: the connection never reports the query written out
    std::uint64_t answer_at_ms = 0;   // the reply is received from this time on
    std::string status_text;
    bool secure = false;
};

// A connection without a network: it stores what is sent, counts flushes, and has a reply ready
// once fake_now reaches the scripted time.
class ScriptedConnection final : public net::Connection {
public:
    explicit ScriptedConnection(const Script& script) : script_(script) {}

    std::vector<std::string> receive() override {
        // An empty list means that nothing has arrived yet, so the query keeps waiting.
        if (fake_now < script_.answer_at_ms) {
            return {};
        }
        Message reply;
        reply.type = message_type_id(MessageType::StatusReply);
        // The reply echoes the token of the first record sent, as a real server would. If nothing
        // was sent before, at(0) throws instead of inventing a token.
        reply.request = decode_record(sent_.at(0)).request;
        reply.players = 2;
        reply.capacity = 8;
        reply.text = script_.status_text;
        return {encode_record(reply)};
    }
    void send(std::string payload, std::uint64_t) override { sent_.push_back(std::move(payload)); }
    void flush(net::SendCounters*) override { ++flushes_; }
    bool closed() const override { return false; }
    // With flushes_to_drain at 3 this turns true at the third flush and stays true. With 0 it
    // stays false however often the connection is flushed.
    bool drained() const override {
        return script_.flushes_to_drain > 0 && flushes_ >= script_.flushes_to_drain;
    }
    std::uint64_t queued_bytes() const override { return 0; }
    std::uint64_t queued_frames() const override { return 0; }
    bool secure() const override { return script_.secure; }
    bool verified() const override { return script_.secure; }
    std::string peer_pin() const override { return script_.secure ? "sha256/pin" : ""; }

private:
    Script script_;
    std::vector<std::string> sent_;
    int flushes_ = 0;
};

class ScriptedEndpoint final : public net::Endpoint {
public:
    explicit ScriptedEndpoint(const Script& script) : script_(script) {}
    int listen(int) override { return 0; }
    std::string server_pin() const override { return {}; }
    // Connecting moves the clock itself, as if the call had blocked for connect_ms. The connection
    // gets its own copy of the script.
    std::unique_ptr<net::Connection> connect(int port) override {
        port_ = port;
        fake_now += script_.connect_ms;
        return std::make_unique<ScriptedConnection>(script_);
    }
    void poll() override {}
    std::unique_ptr<net::Connection> accept() override { return nullptr; }
    void shutdown() override {}
    int port_ = 0;

private:
    Script script_;
};

// Turns the query as query_status does, starting at `start`, one turn per
// simulated millisecond (the connect takes the script's time).
void query_on_simulated_time(const Options& options, net::Endpoint& endpoint,
                             std::uint64_t start) {
    // The clock is a global, so it is set again here; otherwise a case would start at the time
    // where the previous one ended.
    fake_now = start;
    StatusQuery query(options, endpoint, fake_now);
    for (int turn = 0; !query.step(fake_now); ++turn) {
        // A guard against a query that never ends. The assertion returns from this function, so
        // finish is not called for an unfinished query.
        ASSERT_LT(turn, 100000) << "the query did not end";
        fake_now += 1;
    }
    // Called once, after step has reported the end. A step that throws, as on a timeout, skips it.
    query.finish(fake_now);
}

// The time starts at 1000; each turn of the wait costs 1 ms.
TEST(StatusQueryRoundTripTest, MeasuredFromWhenTheQueryWasWrittenOut) {
    struct Case {
        const char* name;
        Script script;
        const char* line;
    };
    // The ping is the arrival time minus the time the query was written out: 1540 - 1500 = 40 and
    // 1009 - 1002 = 7. Without a report of the write, the start stands in for it, so the 300 ms
    // connect is included: 1301 - 1000 = 301.
    const Case cases[] = {
        // A slow connect does not count: the query went out at 1500.
        {"slow connect", {500, 1, 1540, "", false},
         R"({"event":"status","players":2,"capacity":8,"ping_ms":40,"secure":false})"},
        // Written out by the third flush, at 1002.
        {"late drain", {0, 3, 1009, R"({"a":1})", false},
         R"({"event":"status","players":2,"capacity":8,"ping_ms":7,"secure":false,"a":1})"},
        // Never reported written out: measured from the start of the query.
        {"never drained", {300, 0, 1301, "{}", true},
         R"({"event":"status","players":2,"capacity":8,"ping_ms":301,"secure":true,"peer_pin":"sha256/pin"})"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Options options;
        options.port = 4242;
        // Far above every scripted time, so the limit plays no part in these cases.
        options.timeout_ms = 30000;
        ScriptedEndpoint endpoint(test.script);
        CapturedOutput output;
        query_on_simulated_time(options, endpoint, 1000);
        EXPECT_EQ(endpoint.port_, 4242);
        EXPECT_EQ(output.text(), std::string(test.line) + "\n");
    }
}

// The limit counts from the start of the query, connecting included.
TEST(StatusQueryRoundTripTest, TimeLimitIncludesTheConnect) {
    Options options;
    options.timeout_ms = 100;
    // The connect uses 90 of the 100 ms and the reply would come only at 5000. The query has to
    // end at 1100; a limit counted from the end of the connect would give 1190.
    ScriptedEndpoint endpoint(Script{90, 1, 5000, "", false});
    CapturedOutput output;
    EXPECT_EQ(error_of([&] { query_on_simulated_time(options, endpoint, 1000); }),
              "status query timed out");
    EXPECT_EQ(fake_now, 1100u);
    EXPECT_EQ(output.text(), "");
}

// ---------------------------------------------------------------------------
// Whole queries against a peer on 127.0.0.1 that runs on its own thread.

enum class Answer {
    reply,          // a StatusReply
    reject,         // a Reject with `reason`
    other_type,     // a Notice instead of a reply
    undecodable,    // a record with an unknown type byte
    close,          // closes without answering
    silent,         // keeps the connection open and never answers
};

// Tells StatusPeer how to answer. The text, request_offset and trailing_garbage matter only for a
// reply, and reason only for a reject.
struct PeerPlan {
    Answer answer = Answer::reply;
    std::string text;
    std::uint64_t request_offset = 0;  // added to the token in the reply
    std::uint64_t reason = 0;
    bool trailing_garbage = false;     // an undecodable record right after the reply
};

// The answer kind stays at its default, which is a reply. An offset of 0 echoes the client's token
// unchanged.
PeerPlan reply(std::string text, std::uint64_t request_offset = 0) {
    PeerPlan plan;
    plan.text = std::move(text);
    plan.request_offset = request_offset;
    return plan;
}

PeerPlan reject(RejectReason reason) {
    PeerPlan plan;
    plan.answer = Answer::reject;
    plan.reason = reject_reason_id(reason);
    return plan;
}

PeerPlan just(Answer answer) {
    PeerPlan plan;
    plan.answer = answer;
    return plan;
}

// A server for one connection and one query, served on its own thread. Test code on the main
// thread reads the token and the error under the mutex. Failures are kept as text, because an
// exception leaving the thread function would end the process.
class StatusPeer {
public:
    // Members are built in the order of their declaration, so server_ exists when its pin is read.
    explicit StatusPeer(PeerPlan plan, net::TransportOptions server_options = {})
        : server_(test::listen_loopback(std::move(server_options))),
          server_pin_(server_.endpoint->server_pin()),
          plan_(std::move(plan)) {
        // Started in the constructor's body, when every member that serve uses has been built.
        thread_ = std::thread([this] { serve(); });
    }
    ~StatusPeer() {
        // The flag has to be set before the join, since serve may be waiting for it while it holds
        // the connection open. The endpoint is shut down only when the thread no longer uses it.
        client_done_ = true;
        thread_.join();
        server_.endpoint->shutdown();
    }
    int port() const { return server_.port; }
    const std::string& server_pin() const { return server_pin_; }
    // Call after the query ended.
    std::uint64_t seen_request() {
        // Gives 0 if no status query was received.
        std::lock_guard lock(mutex_);
        return seen_request_;
    }
    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void serve() {
        try {
            auto connection = test::accept_within(*server_.endpoint);
            if (!connection) {
                throw std::runtime_error("peer: no connection");
            }
            // The side only borrows the connection; the unique_ptr above remains its owner.
            test::PumpSide side{connection.get(), {}};
            if (!test::pump_until(side, [&] { return !side.received.empty(); })) {
                throw std::runtime_error("peer: no query");
            }
            const Message query = decode_record(side.received.front());
            if (query.type != message_type_id(MessageType::StatusQuery)) {
                throw std::runtime_error("peer: not a status query");
            }
            {
                // Stored before the answer goes out, so the token is in place by the time the
                // client has its reply.
                std::lock_guard lock(mutex_);
                seen_request_ = query.request;
            }
            answer(connection, query);
            // After Answer::close the side still points to the destroyed connection, so it must
            // not be pumped again.
            if (!connection) {
                return;  // closed without answering
            }
            // Keep the connection until the client has finished.
            test::pump_until(side, [&] { return client_done_.load() || connection->closed(); },
                             std::chrono::milliseconds(10000));
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex_);
            error_ = error.what();
        }
    }

    // Takes the owning pointer by reference so that the close answer can destroy the connection
    // and serve can see that it is gone.
    void answer(std::unique_ptr<net::Connection>& connection, const Message& query) {
        Message reply;
        switch (plan_.answer) {
        case Answer::reply:
            reply.type = message_type_id(MessageType::StatusReply);
            // Unsigned addition wraps around, so an offset with all bits set gives the token minus
            // one.
            reply.request = query.request + plan_.request_offset;
            reply.players = 5;
            reply.capacity = 64;
            reply.text = plan_.text;
            connection->send(encode_record(reply));
            if (plan_.trailing_garbage) {
                connection->send(std::string(1, '\0'));
            }
            break;
        case Answer::reject:
            // The request field is not set here: the client has to accept a refusal that does not
            // echo its token.
            reply.type = message_type_id(MessageType::Reject);
            reply.reason = plan_.reason;
            reply.text = "go away";
            connection->send(encode_record(reply));
            break;
        case Answer::other_type:
            reply.type = message_type_id(MessageType::Notice);
            reply.text = "hello";
            connection->send(encode_record(reply));
            break;
        case Answer::undecodable:
            connection->send(std::string(1, '\0'));
            break;
        case Answer::close:
            // Destroying the connection closes it. The return is needed because the flush below
            // would go through a null pointer.
            connection.reset();
            return;
        case Answer::silent:
            // The connection stays open and non-null, so serve goes on holding it and the client
            // sees silence rather than a close.
            return;
        }
        connection->flush();
    }

    test::LoopbackServer server_;
    std::string server_pin_;
    PeerPlan plan_;
    // Written by the main thread and read by the peer's thread in its wait condition, hence
    // atomic.
    std::atomic<bool> client_done_{false};
    std::mutex mutex_;
    std::uint64_t seen_request_ = 0;
    std::string error_;
    // Declared last, after everything that the thread uses.
    std::thread thread_;
};

// The outcome of one query. The two times enclose the call, so a time taken inside it must lie
// between them.
struct QueryRun {
    std::string output;
    std::string error;  // empty when the query succeeded
    bool protocol_error = false;
    std::uint64_t started_ms = 0;
    std::uint64_t ended_ms = 0;
};

// Runs one query against the peer and collects output, error and times instead of throwing, so a
// test can check them together.
QueryRun run_query(StatusPeer& peer, std::uint32_t timeout_ms = 3000,
                   net::TransportOptions transport = {}) {
    Options options;
    options.transport_options = std::move(transport);
    options.port = static_cast<std::uint32_t>(peer.port());
    options.timeout_ms = timeout_ms;
    options.query = true;
    // Set after the transport options were moved in, so these values replace whatever host and
    // time limit the caller passed.
    options.transport_options.host = "127.0.0.1";
    options.transport_options.timeout_ms = timeout_ms;
    auto endpoint = net::make_endpoint(options.transport_options);
    QueryRun run;
    CapturedOutput output;
    run.started_ms = now_ms();
    try {
        query_status(options, *endpoint);
    } catch (const ProtocolError& error) {
        // Protocol errors are caught apart from other failures, so tests can tell a broken record
        // from a refused answer.
        run.protocol_error = true;
        run.error = error.what();
    } catch (const std::runtime_error& error) {
        run.error = error.what();
    }
    // Taken before the shutdown, so closing the endpoint does not count as query time.
    run.ended_ms = now_ms();
    endpoint->shutdown();
    run.output = output.text();
    return run;
}

// The line with the measured ping_ms value replaced by "N".
std::string without_ping(const std::string& line) {
    const std::string key = "\"ping_ms\":";
    const auto at = line.find(key);
    // A line without the key, such as empty output, is returned unchanged.
    if (at == std::string::npos) {
        return line;
    }
    // Starts right after the colon and moves past the digits: "ping_ms":12,"secure" becomes
    // "ping_ms":N,"secure".
    auto end = at + key.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    return line.substr(0, at + key.size()) + "N" + line.substr(end);
}

TEST(StatusQueryTest, AcceptedRepliesWriteOneStatusLine) {
    // The closing brace is left out because each tail supplies it, either directly or after the
    // server's own members.
    const std::string head = R"({"event":"status","players":5,"capacity":64,"ping_ms":N,"secure":false)";
    struct Case {
        const char* name;
        PeerPlan plan;
        std::string tail;
    };
    // The valid reply is followed by a record that cannot be decoded. The query must end with the
    // first one and not fail on the second.
    PeerPlan garbage_after = reply(R"({"b":true})");
    garbage_after.trailing_garbage = true;
    const Case cases[] = {
        {"empty text", reply(""), "}\n"},
        {"empty object", reply("{}"), "}\n"},
        {"object with a blank", reply("{ }"), "}\n"},
        {"one member", reply(R"({"a":1})"), R"(,"a":1})" "\n"},
        {"members kept byte for byte",
         reply(R"({"name":"x\u00e9","list":[1, 2],"o":{"players":1}})"),
         R"(,"name":"x\u00e9","list":[1, 2],"o":{"players":1}})" "\n"},
        {"later records ignored", garbage_after, R"(,"b":true})" "\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StatusPeer peer(test.plan);
        const QueryRun run = run_query(peer);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(without_ping(run.output), head + test.tail);
        EXPECT_EQ(peer.error(), "");
        // The token is the start time combined with the fixed mask.
        const std::uint64_t token_time = peer.seen_request() ^ status_token_mask;
        // Applying the mask a second time undoes it, which gives back the start time; that must
        // lie between the times taken around the call.
        EXPECT_GE(token_time, run.started_ms);
        EXPECT_LE(token_time, run.ended_ms);
    }
}

TEST(StatusQueryTest, RefusedAnswersWriteNothing) {
    struct Case {
        const char* name;
        PeerPlan plan;
        const char* message;
    };
    // The token cases carry an empty text, which is valid, so only the wrong token can cause the
    // refusal. Rate limiting is reported by name, whereas a demand for TLS reads like a server
    // without status support.
    const Case cases[] = {
        {"not JSON", reply("{nope}"), "invalid status"},
        {"one byte", reply("{"), "invalid status"},
        {"leading space", reply(R"( {"a":1})"), "invalid status"},
        {"line feed inside", reply("{\"a\":1,\n\"b\":2}"), "invalid status"},
        {"repeated key", reply(R"({"a":1,"a":2})"), "invalid status"},
        {"reserved key", reply(R"({"secure":true})"), "invalid status"},
        {"request off by one", reply("", 1), "status query not supported"},
        {"request one below", reply("", ~std::uint64_t{0}), "status query not supported"},
        {"reject rate limited", reject(RejectReason::RateLimited), "status query refused: rate limited"},
        {"reject TLS required", reject(RejectReason::TlsRequired), "status query not supported"},
        {"not a reply", just(Answer::other_type), "status query not supported"},
        {"closed without answer", just(Answer::close), "status query not supported"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StatusPeer peer(test.plan);
        const QueryRun run = run_query(peer);
        EXPECT_EQ(run.error, test.message);
        // Both refused texts and unsuitable records are reported as ordinary runtime errors.
        EXPECT_FALSE(run.protocol_error);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(peer.error(), "");
    }
}

TEST(StatusQueryTest, SecureQueryCarriesThePeerPin) {
    test::ScratchDir dir;
    net::TransportOptions server;
    server.key_dir = dir.file("keys");
    StatusPeer peer(reply(R"({"a":1})"), server);
    // The length fits "sha256/" with 7 characters plus 44 of base64 for a 32 byte digest. Stopping
    // here keeps a missing pin from confusing the checks below.
    ASSERT_EQ(peer.server_pin().size(), 51u);
    net::TransportOptions client;
    client.tls = true;
    // The client is given the pin that the server itself reports, so the two must match for the
    // query to succeed.
    client.tls_pin = peer.server_pin();
    const QueryRun run = run_query(peer, 3000, client);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(without_ping(run.output),
              R"({"event":"status","players":5,"capacity":64,"ping_ms":N,"secure":true,"peer_pin":")" +
                  peer.server_pin() + R"(","a":1})" "\n");
    EXPECT_EQ(peer.error(), "");
}

TEST(StatusQueryTest, UndecodableReplyRaisesItsProtocolError) {
    StatusPeer peer(just(Answer::undecodable));
    const QueryRun run = run_query(peer);
    EXPECT_TRUE(run.protocol_error);
    // Only the presence of a message is checked, since its wording belongs to the record decoder.
    EXPECT_NE(run.error, "");
    EXPECT_EQ(run.output, "");
}

TEST(StatusQueryTest, SilentServerTimesOutAtTheLimit) {
    StatusPeer peer(just(Answer::silent));
    // The peer keeps the connection open, so only the time limit can end this query; a close would
    // give a different message.
    const QueryRun run = run_query(peer, 150);
    EXPECT_EQ(run.error, "status query timed out");
    EXPECT_EQ(run.output, "");
    // Only a lower bound is checked, because a busy machine may take longer than the limit.
    EXPECT_GE(run.ended_ms - run.started_ms, 150u);
    EXPECT_EQ(peer.error(), "");
}

} // namespace
} // namespace ravo
