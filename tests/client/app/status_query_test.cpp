#include "client/app/status_query.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/platform/clock.hpp"
#include "shared/protocol/message.hpp"
#include "shared/protocol/record.hpp"

namespace ravo {
namespace {

// Redirects std::cout into a string for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous_); }
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

// ---------------------------------------------------------------------------
// The status text check on its own.

TEST(StatusMembersTest, ObjectsWithMembersAreMergedUnchanged) {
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
        try {
            status_members(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid status");
        }
    }
}

// ---------------------------------------------------------------------------
// The round trip, measured on a test clock against a scripted connection.

std::uint64_t fake_now = 0;
std::uint64_t fake_clock() { return fake_now; }

struct ClockOverride {
    explicit ClockOverride(std::uint64_t start) {
        fake_now = start;
        set_clock_for_testing(&fake_clock);
    }
    ~ClockOverride() { set_clock_for_testing(nullptr); }
};

struct Script {
    std::uint64_t connect_ms = 0;     // time the connect takes
    int flushes_to_drain = 1;         // 0: the connection never reports the query written out
    std::uint64_t answer_at_ms = 0;   // the reply is received from this time on
    std::string status_text;
    bool secure = false;
};

class ScriptedConnection final : public net::Connection {
public:
    explicit ScriptedConnection(const Script& script) : script_(script) {}

    std::vector<std::string> receive() override {
        fake_now += 1;  // every turn costs a millisecond
        if (fake_now < script_.answer_at_ms) {
            return {};
        }
        Message reply;
        reply.type = message_type_id(MessageType::StatusReply);
        reply.request = decode_record(sent_.at(0)).request;
        reply.players = 2;
        reply.capacity = 8;
        reply.text = script_.status_text;
        return {encode_record(reply)};
    }
    void send(std::string payload, const void*) override { sent_.push_back(std::move(payload)); }
    void flush(net::SendCounters*) override { ++flushes_; }
    bool closed() const override { return false; }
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

// The clock starts at 1000; each turn of the wait costs 1 ms.
TEST(StatusQueryRoundTripTest, MeasuredFromWhenTheQueryWasWrittenOut) {
    struct Case {
        const char* name;
        Script script;
        const char* line;
    };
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
        ClockOverride clock(1000);
        Options options;
        options.port = 4242;
        options.timeout_ms = 30000;
        ScriptedEndpoint endpoint(test.script);
        CapturedOutput output;
        query_status(options, endpoint);
        EXPECT_EQ(endpoint.port_, 4242);
        EXPECT_EQ(output.text(), std::string(test.line) + "\n");
    }
}

// The limit counts from the start of the query, connecting included.
TEST(StatusQueryRoundTripTest, TimeLimitIncludesTheConnect) {
    ClockOverride clock(1000);
    Options options;
    options.timeout_ms = 100;
    ScriptedEndpoint endpoint(Script{90, 1, 5000, "", false});
    CapturedOutput output;
    try {
        query_status(options, endpoint);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "status query timed out");
    }
    EXPECT_EQ(fake_now, 1100u);
    EXPECT_EQ(output.text(), "");
}

} // namespace
} // namespace ravo
