// The server driven by a scripted client made of the project's own codec
// and transport: handshake, baseline, live views, movement, malformed input,
// limits and the status query.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/endpoint.hpp"
#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/event_lines.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::events_named;

// Capability bits a client offers in its Hello. B in the movement test offers the marker alone,
// and from that follow the world frame of 0 and the empty player tags expected in its updates.
constexpr std::uint64_t cap_marker = capability_bit(Capability::Marker);
constexpr std::uint64_t cap_shared = capability_bit(Capability::SharedWorldFrame);
constexpr std::uint64_t cap_tags = capability_bit(Capability::PlayerTags);

// Owns the server process; start_server() fills in the port. stop() waits for the process to exit
// before it parses the output, so a test can count events without racing the server's last lines.
struct RunningServer {
    std::unique_ptr<test::BackgroundProcess> process;
    int port = 0;

    // Stops the server with SIGTERM; returns its event lines after "listening".
    std::vector<json> stop() {
        process->send_signal(SIGTERM);
        const test::ProcessResult result = process->wait(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return test::parse_events(result.out);
    }
};

// Port 0 lets the system pick a free port, so the real one has to come from the first event line.
// Without that line the failure is recorded, but the caller still gets a server, with port 0 and
// the process set.
RunningServer start_server(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", "0"});
    RunningServer server;
    server.process = std::make_unique<test::BackgroundProcess>(RAVO_BIN_DIR "/ravo-server", args);
    const auto line = server.process->read_line(5s);
    if (!line) {
        ADD_FAILURE() << "no listening event: " << server.process->err();
        return server;
    }
    const json listening = json::parse(*line);
    EXPECT_EQ(listening["event"], "listening");
    server.port = listening["port"].get<int>();
    return server;
}

// A client that speaks the protocol step by step.
class ScriptedClient {
public:
    explicit ScriptedClient(int port) : endpoint_(net::make_endpoint({})), connection_(endpoint_->connect(port)) {}

    net::Connection& connection() { return *connection_; }

    // Flushes at once, so the record does not wait for the next pump_until().
    void send(const Message& message) {
        connection_->send(encode_record(message));
        connection_->flush();
    }
    // Skips encode_record(), so the payload can be bytes that form no valid record.
    void send_raw(std::string payload) {
        connection_->send(std::move(payload));
        connection_->flush();
    }

    // Flushes and receives until `done` holds (checked after every batch)
    // or `limit` passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            connection_->flush();
            for (const std::string& payload : connection_->receive()) {
                received.push_back(decode_record(payload));
            }
            // Asked before the closed check, so a Reject that arrives together with the close
            // still counts. A condition that is always false turns the call into plain receiving
            // for `limit`, which the tests use to let time pass.
            if (done()) {
                return true;
            }
            // A closed connection brings nothing more: return now and do not use up the rest of
            // the limit.
            if (connection_->closed()) {
                return done();
            }
            std::this_thread::sleep_for(1ms);
        }
        // The last batch was checked before the final sleep, so the condition gets one more look
        // after the deadline.
        return done();
    }

    // The first received message of `type` from index `from` on, or null.
    const Message* find(MessageType type, std::size_t from = 0) const {
        for (std::size_t i = from; i < received.size(); ++i) {
            if (received[i].type == message_type_id(type)) {
                // Points into `received`, which the next pump_until() may grow and reallocate.
                // Copy the message if it has to outlive more receiving, as join() does with the
                // Welcome.
                return &received[i];
            }
        }
        return nullptr;
    }

    // Hello, Welcome, Join, baseline, BaselineAck, SessionActive.
    void join(std::uint64_t capabilities) {
        send(test::make_hello(capabilities));
        // Waiting for either answer makes a refused Hello fail at the next line at once, not after
        // the full 3 s. A failed ASSERT returns from join() alone; the calling test runs on with
        // the failure recorded.
        ASSERT_TRUE(pump_until([this] { return find(MessageType::Welcome) || find(MessageType::Reject); }));
        ASSERT_NE(find(MessageType::Welcome), nullptr);
        welcome = *find(MessageType::Welcome);
        Message join_message;
        join_message.type = message_type_id(MessageType::Join);
        join_message.session = welcome.session;
        send(join_message);
        ASSERT_TRUE(pump_until([this] { return find(MessageType::BaselineEnd) != nullptr; }));
        const Message end = *find(MessageType::BaselineEnd);
        // The ack starts as a copy of BaselineEnd, so it carries that record's session and tick
        // back to the server; the type is all that changes.
        Message ack = end;
        ack.type = message_type_id(MessageType::BaselineAck);
        send(ack);
        ASSERT_TRUE(pump_until([this] { return find(MessageType::SessionActive) != nullptr; }));
    }

    // A well-formed movement record for the joined session, so join() has to come first: the
    // token, entity and frame fields are taken from its Welcome. The sequence is raised before
    // use, so the first record has 1 and each later call a higher number, whether or not the
    // record is sent.
    Message state(float move_x, float heading) {
        Message m;
        m.type = message_type_id(MessageType::ClientState);
        m.session = welcome.session;
        m.entity = welcome.entity;
        m.control = welcome.control;
        m.world_frame = welcome.world_frame;
        m.frame_epoch = welcome.frame_epoch;
        m.sequence = ++sequence_;
        m.input.move_x = move_x;
        m.input.heading = heading;
        return m;
    }

    Message welcome;
    // Grows for the client's whole life and is never cleared. To look at later records alone, a
    // test notes size() first and starts from that index.
    std::vector<Message> received;

private:
    // Declared before connection_, which is made from it: members are built in this order and
    // destroyed in reverse, so the endpoint outlives its connection.
    std::unique_ptr<net::Endpoint> endpoint_;
    std::unique_ptr<net::Connection> connection_;
    std::uint64_t sequence_ = 0;
};

TEST(ServerProtocol, JoinBaselineAndMovementSeenByAnotherClient) {
    RunningServer server = start_server({"--bots", "2"});
    ScriptedClient a(server.port);
    a.join(cap_marker | cap_shared | cap_tags);
    const Message welcome = a.welcome;
    EXPECT_NE(welcome.session, 0u);
    EXPECT_EQ(welcome.tick_rate, 20u);
    EXPECT_EQ(welcome.world_frame, 1u);
    EXPECT_EQ(welcome.frame_epoch, welcome.world_epoch);
    EXPECT_EQ(welcome.capabilities, cap_marker | cap_shared | cap_tags);
    // The baseline: the own avatar first, then the two bots.
    std::vector<std::uint64_t> baseline;
    // Nobody else has joined yet, so the EntityEnter records so far are the baseline: one avatar
    // and two bots make the 3 expected below.
    for (const Message& m : a.received) {
        if (m.type == message_type_id(MessageType::EntityEnter)) {
            baseline.push_back(m.entity);
            EXPECT_EQ(m.session, welcome.session);
            EXPECT_EQ(m.world_frame, 1u);
            EXPECT_FALSE(m.player_tag.empty());
        }
    }
    ASSERT_EQ(baseline.size(), 3u);
    EXPECT_EQ(baseline.front(), welcome.entity);

    ScriptedClient b(server.port);
    b.join(cap_marker);
    // A learns about B live, B has A in its baseline; B gets no spatial
    // extension and no tags (not granted).
    ASSERT_TRUE(a.pump_until([&] {
        // find() would stop at the first EntityEnter, which is A's own avatar from the baseline,
        // so the loop compares entities to reach B's.
        for (const Message& m : a.received) {
            if (m.type == message_type_id(MessageType::EntityEnter) && m.entity == b.welcome.entity) {
                return true;
            }
        }
        return false;
    }));

    // A walks along +x for a second; B sees A's avatar move.
    const std::size_t from = b.received.size();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1000ms) {
        // One state, then 50 ms of receiving for A and 1 ms for B: about 1000 / 51 = 19 states in
        // the second, close to the 20 ticks per second of the Welcome.
        a.send(a.state(1.0f, 90.0f));
        a.pump_until([] { return false; }, 50ms);
        b.pump_until([] { return false; }, 1ms);
    }
    // 200 ms are four ticks at 20 per second, time for the last updates to reach B.
    b.pump_until([] { return false; }, 200ms);
    // NaN marks that no update has been seen. If none comes, the difference below is NaN too, and
    // both distance checks fail instead of passing on a made-up start.
    float first_x = std::numeric_limits<float>::quiet_NaN();
    float last_x = 0.0f;
    std::uint64_t last_tick = 0;
    int updates = 0;
    for (std::size_t i = from; i < b.received.size(); ++i) {
        const Message& m = b.received[i];
        // B also gets updates of the bots, which would spoil the tick order and the distance
        // measured for A's avatar.
        if (m.type != message_type_id(MessageType::EntityUpdate) || m.entity != welcome.entity) {
            continue;
        }
        EXPECT_EQ(m.session, b.welcome.session);
        EXPECT_EQ(m.world_frame, 0u);
        EXPECT_TRUE(m.player_tag.empty());
        // Strictly greater: two updates of this avatar in one tick, or one out of order, fail
        // here.
        EXPECT_GT(m.tick, last_tick);
        last_tick = m.tick;
        if (std::isnan(first_x)) {
            first_x = m.pose.x;
        }
        last_x = m.pose.x;
        ++updates;
    }
    // A second holds about 20 ticks; asking for half of them leaves room for a slow machine.
    EXPECT_GE(updates, 10);
    EXPECT_GT(last_x - first_x, 5.0f);
    EXPECT_LT(last_x - first_x, 13.0f);

    // A leaves: the server closes A, and B sees A's avatar retire.
    Message leave;
    leave.type = message_type_id(MessageType::Leave);
    leave.session = welcome.session;
    a.send(leave);
    EXPECT_TRUE(a.pump_until([&] { return a.connection().closed(); }));
    EXPECT_TRUE(b.pump_until([&] {
        const Message* retire = b.find(MessageType::EntityRetireB, from);
        return retire != nullptr && retire->entity == welcome.entity;
    }));
    const std::vector<json> events = server.stop();
    ASSERT_EQ(events_named(events, "joined").size(), 2u);
    const std::vector<json> left = events_named(events, "left");
    // A left before the stop, so its line comes first. B is still connected when the signal
    // arrives, and the check allows for further lines.
    ASSERT_GE(left.size(), 1u);
    EXPECT_EQ(left[0]["reason"], "leave");
    EXPECT_EQ(left[0]["player"], welcome.player);
}

TEST(ServerProtocol, MalformedRecordDropsOnlyItsSender) {
    RunningServer server = start_server({"--bots", "1"});
    ScriptedClient bad(server.port);
    ScriptedClient good(server.port);
    bad.join(cap_marker);
    good.join(cap_marker);
    // The escape ends at "g", which is no hex digit, so the payload is the byte 0x63 = 99 and the
    // seven letters of "garbage": 8 bytes.
    bad.send_raw(std::string("\x63garbage", 8));  // type 99
    ASSERT_TRUE(bad.pump_until([&] { return bad.connection().closed(); }));
    const Message* reject = bad.find(MessageType::Reject);
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(reject->reason, reject_reason_id(RejectReason::ProtocolViolation));
    EXPECT_EQ(reject->compatibility, "unknown message type");

    // A frame length of 0 on a raw socket: dropped as well.
    test::RawPeer raw = test::RawPeer::connect(server.port);
    raw.send_bytes(test::le32(0));
    // The result does not matter. The read waits for the server to close the connection, so the
    // drop is logged before the server is stopped.
    raw.read_bytes(1000, 2000ms);

    // Counts from here, after both drops, so ten new records show that the server still serves the
    // well-behaved client.
    const std::size_t from = good.received.size();
    EXPECT_TRUE(good.pump_until([&] { return good.received.size() >= from + 10; }));
    EXPECT_FALSE(good.connection().closed());
    const std::vector<json> events = server.stop();
    const std::vector<json> dropped = events_named(events, "dropped");
    // The first client's close was awaited before the raw socket connected, which fixes the order
    // of the two lines.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0]["error"], "unknown message type");
    EXPECT_EQ(dropped[0]["player"], bad.welcome.player);
    EXPECT_EQ(dropped[1]["error"], "invalid frame length");
}

TEST(ServerProtocol, BrokenClientStatesAndOutOfOrderRecords) {
    RunningServer server = start_server({});
    struct Case {
        // One way to break the protocol after a proper join. The record is built by a function
        // because the session and the control token are not known until the client has joined.
        const char* name;
        std::function<Message(ScriptedClient&)> record;
        std::string error;
    };
    const Case cases[] = {
        {"wrong control token",
         [](ScriptedClient& c) {
             Message m = c.state(1.0f, 0.0f);
             // One field is off in an otherwise valid record, so the error can come from no other
             // check.
             m.control += 1;
             return m;
         },
         "invalid control token"},
        {"non-finite input",
         [](ScriptedClient& c) { return c.state(std::numeric_limits<float>::quiet_NaN(), 0.0f); },
         "invalid motion input"},
        {"another session",
         [](ScriptedClient& c) {
             Message m = c.state(0.0f, 0.0f);
             m.session += 1;
             return m;
         },
         "wrong session"},
        {"unnegotiated jump",
         [](ScriptedClient& c) {
             Message m = c.state(0.0f, 0.0f);
             m.jump = 1;
             return m;
         },
         "unnegotiated jump"},
        {"login without gameplay",
         [](ScriptedClient& c) {
             Message m;
             m.type = message_type_id(MessageType::Login);
             // The session is the right one, so the refusal is about the capability, as this
             // client offered the marker alone.
             m.session = c.welcome.session;
             m.text = "demo";
             return m;
         },
         "unnegotiated gameplay"},
        {"second join",
         [](ScriptedClient& c) {
             Message m;
             m.type = message_type_id(MessageType::Join);
             m.session = c.welcome.session;
             return m;
         },
         "unexpected client record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, since the server closes the one before; the same server has
        // to go on accepting them.
        ScriptedClient client(server.port);
        client.join(cap_marker);
        client.send(c.record(client));
        ASSERT_TRUE(client.pump_until([&] { return client.connection().closed(); }));
        const Message* reject = client.find(MessageType::Reject);
        ASSERT_NE(reject, nullptr);
        EXPECT_EQ(reject->compatibility, c.error);
    }
    ScriptedClient early(server.port);
    Message join;
    join.type = message_type_id(MessageType::Join);
    join.session = 1;
    early.send(join);
    ASSERT_TRUE(early.pump_until([&] { return early.connection().closed(); }));
    ASSERT_NE(early.find(MessageType::Reject), nullptr);
    EXPECT_EQ(early.find(MessageType::Reject)->compatibility, "expected Hello or StatusQuery");
    const std::vector<json> dropped = events_named(server.stop(), "dropped");
    // Six cases and the early Join: 7 dropped lines, one for each connection.
    EXPECT_EQ(dropped.size(), std::size(cases) + 1);
}

TEST(ServerProtocol, CapacityAndStatusRate) {
    RunningServer server = start_server({"--capacity", "1", "--status-per-second", "2"});
    ScriptedClient first(server.port);
    first.join(cap_marker);
    ScriptedClient second(server.port);
    // Sends a bare Hello because join() would report the expected Reject as a failure. `first`
    // stays connected, so the status replies below count 1 player of 1.
    second.send(test::make_hello(cap_marker));
    ASSERT_TRUE(second.pump_until([&] { return second.find(MessageType::Reject) != nullptr; }));
    EXPECT_EQ(second.find(MessageType::Reject)->reason, reject_reason_id(RejectReason::ServerFull));
    EXPECT_EQ(second.find(MessageType::Reject)->compatibility, "server full");

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ScriptedClient query(server.port);
        Message m;
        m.type = message_type_id(MessageType::StatusQuery);
        m.request = 0x5A5A + static_cast<std::uint64_t>(i);
        query.send(m);
        ASSERT_TRUE(query.pump_until([&] { return !query.received.empty(); }));
        const Message& reply = query.received.front();
        // At 2 queries per second, i = 0 and i = 1 are answered and i = 2 is refused. This needs
        // the three to follow each other quickly.
        if (i < 2) {
            ASSERT_EQ(reply.type, message_type_id(MessageType::StatusReply));
            EXPECT_EQ(reply.request, m.request);
            EXPECT_EQ(reply.players, 1u);
            EXPECT_EQ(reply.capacity, 1u);
            const json status = json::parse(reply.text);
            EXPECT_EQ(status["name"], "ravo-server");
            EXPECT_EQ(status["tick_rate"], 20);
            EXPECT_TRUE(status["uptime_ms"].is_number_unsigned());
            EXPECT_TRUE(query.pump_until([&] { return query.connection().closed(); }));
        } else {
            ASSERT_EQ(reply.type, message_type_id(MessageType::Reject));
            EXPECT_EQ(reply.reason, reject_reason_id(RejectReason::RateLimited));
        }
    }
    const std::vector<json> events = server.stop();
    EXPECT_EQ(events_named(events, "status").size(), 2u);
    const std::vector<json> rejected = events_named(events, "rejected");
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0]["reason"], reject_reason_id(RejectReason::ServerFull));
    EXPECT_EQ(rejected[1]["reason"], reject_reason_id(RejectReason::RateLimited));
}

// A session that says Hello and goes no further holds no player's place:
// players count from their BaselineAck, which is checked against the
// capacity again; and one address has at most its share of the players.
TEST(ServerProtocol, PlayersCountFromTheirBaselineAckAndEachAddressHasItsShare) {
    {
        // The first server and its clients live in this block, so they are gone before the second
        // part starts its own.
        RunningServer server = start_server({"--capacity", "2"});
        ScriptedClient squatter(server.port);
        squatter.send(test::make_hello(cap_marker));
        ASSERT_TRUE(squatter.pump_until([&] { return squatter.find(MessageType::Welcome) != nullptr; }));
        ScriptedClient first(server.port);
        first.join(cap_marker);
        ScriptedClient second(server.port);
        second.join(cap_marker);
        // Three sessions have had a Welcome with a capacity of 2, and both joins still succeeded:
        // the squatter's Hello took no place.
        ASSERT_EQ(second.find(MessageType::Reject), nullptr);
        // The squatter goes on to join: the server is full by now.
        Message join;
        join.type = message_type_id(MessageType::Join);
        join.session = squatter.find(MessageType::Welcome)->session;
        squatter.send(join);
        ASSERT_TRUE(squatter.pump_until([&] { return squatter.find(MessageType::BaselineEnd) != nullptr; }));
        Message ack = *squatter.find(MessageType::BaselineEnd);
        ack.type = message_type_id(MessageType::BaselineAck);
        squatter.send(ack);
        ASSERT_TRUE(squatter.pump_until([&] { return squatter.find(MessageType::Reject) != nullptr; }));
        EXPECT_EQ(squatter.find(MessageType::Reject)->reason, reject_reason_id(RejectReason::ServerFull));
        EXPECT_EQ(squatter.find(MessageType::Reject)->compatibility, "server full");
        EXPECT_TRUE(squatter.pump_until([&] { return squatter.connection().closed(); }));
        server.stop();
    }
    RunningServer server = start_server({"--players-per-address", "1"});
    ScriptedClient first(server.port);
    first.join(cap_marker);
    ScriptedClient second(server.port);
    second.send(test::make_hello(cap_marker));
    ASSERT_TRUE(second.pump_until([&] { return second.find(MessageType::Reject) != nullptr; }));
    EXPECT_EQ(second.find(MessageType::Reject)->reason, reject_reason_id(RejectReason::ServerFull));
    // The reason is the same as for a full server; the text alone tells the two limits apart.
    EXPECT_EQ(second.find(MessageType::Reject)->compatibility, "too many players from this address");
    const std::vector<json> rejected = events_named(server.stop(), "rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["detail"], "too many players from this address");
}

// A connection that sends no whole record is given a second, not the
// five seconds of the whole handshake.
TEST(ServerProtocol, SilentClientLosesItsConnectionAtTheFirstRecordLimit) {
    RunningServer server = start_server({});
    test::RawPeer silent = test::RawPeer::connect(server.port);
    ScriptedClient active(server.port);
    active.join(cap_marker);
    // The clock starts after the other client's join, though the silent connection is older. The
    // measured wait is therefore a little under the limit, hence 900 ms and not 1000.
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = silent.read_bytes(1000, 8000ms);  // until the server closes
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 4000ms);
    // The first 4 bytes are the frame length and the record follows. The size is checked first
    // because substr(4) throws on a shorter string.
    ASSERT_GT(bytes.size(), 4u);
    const Message reject = decode_record(bytes.substr(4));
    EXPECT_EQ(reject.type, message_type_id(MessageType::Reject));
    EXPECT_EQ(reject.reason, reject_reason_id(RejectReason::TimeLimit));
    // The active client, which keeps sending, is not affected.
    for (int i = 0; i < 10; ++i) {
        active.send(active.state(0.0f, 0.0f));
        active.pump_until([] { return false; }, 50ms);
    }
    EXPECT_FALSE(active.connection().closed());
    const std::vector<json> dropped = events_named(server.stop(), "dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]["error"], "first record time limit");
    EXPECT_EQ(dropped[0]["phase"], "hello");
}

} // namespace
} // namespace ravo
