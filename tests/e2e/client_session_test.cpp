// Whole ravo-client sessions against a scripted server on 127.0.0.1.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/connecting.hpp"
#include "tests/support/full_listener.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/script_server.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ScriptServer;
using test::ScriptServerOptions;

// Runs the real ravo-client against a scripted server inside the test process and compares two
// records of the same session: the JSON lines the client wrote and the messages the server
// received. events_of parses the output, and the filters below it pick out the events a test cares
// about, because periodic reports vary in number with the speed of the machine. A session ends by
// its duration, by the end of its interactive input, by a signal or by an error, and each test
// sets up one of these. Tests that must act in the middle of a session use BackgroundProcess,
// whose wait_for_line takes lines out of the final output.
const std::string client = std::string(RAVO_BIN_DIR) + "/ravo-client";

// Keeps the raw line beside the parsed value, because parsing loses the written key order and
// number format, which some tests check.
struct Event {
    std::string line;
    json value;
    // at() throws when the key is missing, so an output line without an event name fails the test.
    std::string name() const { return value.at("event").get<std::string>(); }
};

// Parsing throws on anything that is not JSON, empty lines included. Every test that calls this
// therefore also checks that standard output holds nothing but one JSON value on each line.
std::vector<Event> events_of(const std::string& out) {
    std::vector<Event> events;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        events.push_back(Event{line, json::parse(line)});
    }
    return events;
}

// These events repeat on a timer while the session is active, so their number and place cannot be
// part of an exact sequence.
bool is_report(const std::string& name) {
    return name == "local_pose" || name == "remote" || name == "vehicle";
}

// Event names in order, without the periodic reports.
std::vector<std::string> names_without_reports(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const Event& event : events) {
        if (!is_report(event.name())) names.push_back(event.name());
    }
    return names;
}

// Event names in order, keeping only the given ones.
std::vector<std::string> names_among(const std::vector<Event>& events,
                                     const std::set<std::string>& wanted) {
    std::vector<std::string> names;
    for (const Event& event : events) {
        if (wanted.count(event.name()) != 0) names.push_back(event.name());
    }
    return names;
}

// Callers often take at(0) of the result: if the event is missing, that throws and fails the test
// instead of reading past the end.
std::vector<Event> only(const std::vector<Event>& events, const std::string& name) {
    std::vector<Event> out;
    for (const Event& event : events) {
        if (event.name() == name) out.push_back(event);
    }
    return out;
}

std::vector<std::string> args_with_port(const ScriptServer& server,
                                        std::vector<std::string> args) {
    // The server's port differs from run to run, so it is put in front of the test's own
    // arguments. The vector is taken by value and the caller's list stays unchanged.
    args.insert(args.begin(), {"--port", server.port_text()});
    return args;
}

// Commands the server received, pings left out.
std::vector<Message> commands_received(const ScriptServer& server) {
    std::vector<Message> out;
    for (const auto& entry : server.received(MessageType::Command)) {
        // Pings travel as Command messages too and differ by their request number: those above
        // ping_id_base are pings, the base itself and below are commands. ping_texts uses the
        // opposite condition, so each Command lands in exactly one of the two lists.
        if (entry.message.request <= ScriptServer::ping_id_base) out.push_back(entry.message);
    }
    return out;
}

std::vector<std::string> ping_texts(const ScriptServer& server) {
    std::vector<std::string> out;
    for (const auto& entry : server.received(MessageType::Command)) {
        if (entry.message.request > ScriptServer::ping_id_base) out.push_back(entry.message.text);
    }
    return out;
}

TEST(ClientSessionProgramTest, SessionWithoutLoginWritesTheFullEventSequence) {
    ScriptServer server;
    const auto result = test::run_process(client, args_with_port(server, {"--duration-ms", "400"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto events = events_of(result.out);

    EXPECT_EQ(names_without_reports(events),
              (std::vector<std::string>{"adapter", "active", "tls", "leaving", "stopped"}));
    // Compared as text, not as parsed values, so that key order and spacing are fixed too.
    EXPECT_EQ(events.front().line, R"({"event":"adapter","name":"marker","capabilities":1})");
    EXPECT_EQ(only(events, "tls").at(0).line,
              R"({"event":"tls","secure":false,"verified":false,"peer_pin":""})");
    EXPECT_EQ(only(events, "leaving").at(0).line, R"({"event":"leaving","reason":"duration"})");
    EXPECT_EQ(events.back().line, R"({"event":"stopped","bindings":0})");

    const auto active = only(events, "active").at(0);
    // The comparison stops at "join_ms", whose value is a measured time and differs between runs.
    EXPECT_TRUE(active.line.starts_with(R"({"event":"active","session":101,"entity":9,"player":5,)"
                                        R"("frame":"0","epoch":"0","awaiting_world":false,"join_ms":)"))
        << active.line;

    // Reports come every 100 ms or so, only while the session is active.
    const auto poses = only(events, "local_pose");
    const auto remotes = only(events, "remote");
    // 400 ms at one report each 100 ms gives about four. Asking for two leaves room for a slow
    // machine and still proves that reports repeat.
    EXPECT_GE(poses.size(), 2u);
    ASSERT_GE(remotes.size(), 2u);
    for (const Event& remote : remotes) {
        SCOPED_TRACE(remote.line);
        std::vector<std::string> keys;
        for (const auto& member : remote.value.items()) keys.push_back(member.key());
        // nlohmann sorts keys; check the written order on the line itself.
        const std::vector<std::string> order = {"\"entity\":",      "\"generation\":", "\"x\":",
                                                "\"y\":",           "\"player_name\":", "\"z\":",
                                                "\"frame\":",       "\"heading\":"};
        // Each search starts where the previous key was found, so a key written too early is not
        // found again and the check fails. If "y" came before "x", for example, the search for "y"
        // from the position of "x" would reach the end of the line.
        std::size_t at = 0;
        for (const std::string& key : order) {
            const std::size_t found = remote.line.find(key, at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }
        EXPECT_EQ(remote.value["entity"], ScriptServer::remote_entity);
        EXPECT_EQ(remote.value["generation"], 1);
        EXPECT_EQ(remote.value["player_name"], "");
        EXPECT_EQ(remote.value["frame"], 0);
        // Without a shared world frame no elevation travels.
        EXPECT_EQ(remote.value["z"], 0);
        EXPECT_EQ(remote.value["heading"], 90);
    }
    // The own avatar is never reported as a remote player.
    for (const Event& remote : remotes) EXPECT_NE(remote.value["entity"], ScriptServer::own_entity);

    // The client left cleanly and sent its state while active.
    EXPECT_EQ(server.received(MessageType::Leave).size(), 1u);
    // State goes out more often than the reports: at least four messages within the 400 ms
    // session.
    EXPECT_GE(server.received(MessageType::ClientState).size(), 4u);
    EXPECT_TRUE(server.received(MessageType::Login).empty());
    // Pings are Command messages as well, so an empty list shows that a session without login
    // sends neither commands nor pings.
    EXPECT_TRUE(server.received(MessageType::Command).empty());
    // The script server keeps its own error text, which would otherwise go unnoticed when the
    // client's output looks right.
    EXPECT_EQ(server.failure(), "");
}

TEST(ClientSessionProgramTest, SharedWorldFrameAndPlayerTagsReachTheRemoteReport) {
    ScriptServer server;
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--shared-world", "1",
                                        "--duration-ms", "300"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    const auto active = only(events, "active").at(0);
    // Searched for in the middle of the line, since the session and entity numbers before it are
    // not the subject here. Unlike in the session without login, frame and epoch are set and the
    // client still waits for its world.
    EXPECT_TRUE(active.line.find(R"("frame":"4242","epoch":"17","awaiting_world":true,)") !=
                std::string::npos)
        << active.line;
    const auto remotes = only(events, "remote");
    ASSERT_FALSE(remotes.empty());
    for (const Event& remote : remotes) {
        SCOPED_TRACE(remote.line);
        EXPECT_EQ(remote.value["player_name"], ScriptServer::remote_tag);
        EXPECT_EQ(remote.value["frame"], ScriptServer::world_frame);
        // 0.25 has an exact binary form, so it can be compared without a tolerance. The same field
        // is 0 in the test without a shared world.
        EXPECT_EQ(remote.value["z"], 0.25);
    }
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "duration");
}

TEST(ClientSessionProgramTest, ZeroDurationLeavesOnTheFirstActiveTurnAfterOneReport) {
    ScriptServer server;
    const auto result = test::run_process(client, args_with_port(server, {"--duration-ms", "0"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // Reports are kept in this list, unlike in the other sequence tests: with a duration of zero
    // there is exactly one round of them, and it must come before "leaving".
    std::vector<std::string> names;
    for (const Event& event : events_of(result.out)) names.push_back(event.name());
    EXPECT_EQ(names, (std::vector<std::string>{"adapter", "active", "tls", "local_pose", "remote",
                                               "leaving", "stopped"}))
        << result.out;
    EXPECT_EQ(server.received(MessageType::Leave).size(), 1u);
}

TEST(ClientSessionProgramTest, LoginAndScriptedCommandsArePacedAndPaused) {
    ScriptServer server;
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--duration-ms", "100", "--commands",
                                        "a;pause 200;b"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    // The login is never written.
    EXPECT_EQ(result.out.find("alice"), std::string::npos);

    std::vector<std::string> lines;
    for (const Event& event : events) {
        const std::string name = event.name();
        if (name == "sent" || name == "login" || name == "result") lines.push_back(event.line);
    }
    // The login has request number 0 and the commands count up from 1. Each command waits for the
    // result of the one before it, and "pause 200" produces no line and uses up no number.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"sent","request":0,"text":"[redacted]"})",
                         R"({"event":"login","request":0,"ok":true,"text":"welcome"})",
                         R"({"event":"sent","request":1,"text":"a"})",
                         R"({"event":"result","request":1,"ok":true,"text":"done"})",
                         R"({"event":"sent","request":2,"text":"b"})",
                         R"({"event":"result","request":2,"ok":true,"text":"done"})",
                     }));
    // The duration is over long before, but the session waited for the last
    // result.
    EXPECT_EQ(names_among(events, {"result", "leaving"}).back(), "leaving");
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "duration");

    const auto logins = server.received(MessageType::Login);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].message.text, "alice");
    EXPECT_EQ(logins[0].message.request, 0u);

    // "pause 200" holds 'b' back for 200 ms after 'a' was taken.
    std::vector<test::ReceivedRecord> commands;
    // Filtered here and not with commands_received, because the arrival times are needed and that
    // function returns the messages alone.
    for (const auto& entry : server.received(MessageType::Command)) {
        if (entry.message.request <= ScriptServer::ping_id_base) commands.push_back(entry);
    }
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].message.text, "a");
    EXPECT_EQ(commands[0].message.request, 1u);
    EXPECT_EQ(commands[1].message.text, "b");
    EXPECT_EQ(commands[1].message.request, 2u);
    // 20 ms less than the pause, because the gap is measured where the commands arrive: if 'a' is
    // noted late and 'b' at once, the measured gap is shorter than the real one.
    EXPECT_GE(commands[1].at - commands[0].at, 180ms);
}

TEST(ClientSessionProgramTest, CommandsUpTo4096BytesAreSentLongerOnesAreFatal) {
    struct Case {
        std::size_t length;
        bool sent;
    };
    // The two lengths on either side of the limit. Each gets its own server, so the messages
    // received belong to one run.
    for (const Case& test : {Case{4096, true}, Case{4097, false}}) {
        SCOPED_TRACE(test.length);
        ScriptServer server;
        const std::string command(test.length, 'x');
        const auto result = test::run_process(
            client, args_with_port(server, {"--login", "alice", "--duration-ms", "0",
                                            "--commands", command}));
        const auto events = events_of(result.out);
        const auto received = commands_received(server);
        if (test.sent) {
            ASSERT_EQ(result.exit_status, 0) << result.err;
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].text, command);
            const auto sent = only(events, "sent");
            // The redacted login comes first and the command second, which is why the checks below
            // use index 1.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1].value["request"], 1);
            EXPECT_EQ(sent[1].value["text"], command);
            EXPECT_EQ(only(events, "result").size(), 1u);
        } else {
            // A command that is too long fails the whole run; it is neither cut nor skipped.
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, "command longer than 4096 bytes\n");
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(only(events, "leaving").empty());
            EXPECT_TRUE(only(events, "stopped").empty());
            // An error ends the session without a Leave.
            EXPECT_TRUE(server.received(MessageType::Leave).empty());
        }
    }
}

TEST(ClientSessionProgramTest, InteractiveLinesWithLoginAreSentUntilQuit) {
    ScriptServer server;
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--interactive", "1"}),
        std::string("hello\n\nquit\nnever\n"), 15s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    std::vector<std::string> lines;
    for (const Event& event : events) {
        const std::string name = event.name();
        if (name == "sent" || name == "result" || name == "leaving") lines.push_back(event.line);
    }
    // The input has four lines but one command goes out: the empty line is dropped, "quit" ends
    // the session, and "never" after it is not sent. The result of "hello" comes before "leaving",
    // so quitting does not cut off a pending answer.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"sent","request":0,"text":"[redacted]"})",
                         R"({"event":"sent","request":1,"text":"hello"})",
                         R"({"event":"result","request":1,"ok":true,"text":"done"})",
                         R"({"event":"leaving","reason":"quit"})",
                     }));
    const auto received = commands_received(server);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "hello");
    EXPECT_EQ(server.received(MessageType::Leave).size(), 1u);
}

TEST(ClientSessionProgramTest, LauncherLoginAndInteractiveLinesShareStandardInput) {
    ScriptServer server;
    // The lines after the login record become commands, even though the
    // record's reading may already have buffered them.
    const auto result = test::run_process(
        client, args_with_port(server, {"--login-stdin", "1", "--interactive", "1"}),
        std::string("alice\r\nfirst\nsecond\n"), 15s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    std::vector<std::string> texts;
    for (const Event& event : only(events, "sent")) texts.push_back(event.value["text"]);
    // If the login were read through a buffer that the command reader does not share, "first" and
    // "second" would be lost with it.
    EXPECT_EQ(texts, (std::vector<std::string>{"[redacted]", "first", "second"}));
    // There is no "quit" line in the input: its end counts as one, once the commands before it
    // have been sent.
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "quit");
    const auto logins = server.received(MessageType::Login);
    ASSERT_EQ(logins.size(), 1u);
    // The carriage return of the launcher's line ending must not become part of the login.
    EXPECT_EQ(logins[0].message.text, "alice");
    EXPECT_EQ(commands_received(server).size(), 2u);
}

TEST(ClientSessionProgramTest, InteractiveLinesWithoutLoginGetTheNoGameplayResult) {
    ScriptServer server;
    // A byte order mark, a carriage return and trailing blanks are removed;
    // the end of input ends the session.
    const auto result = test::run_process(
        client, args_with_port(server, {"--interactive", "1", "--duration-ms", "0"}),
        std::string("\xEF\xBB\xBFhello \r\n\nworld"), 15s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    const std::string fixed =
        R"x({"event":"result","request":0,"ok":false,"text":"no gameplay on this connection (use --login)"})x";
    // Three input lines give two results: the empty one gives none, and "world" counts although no
    // newline follows it. The duration of 0 does not end the session first, as the reason "quit"
    // shows.
    EXPECT_EQ(names_among(events, {"result", "leaving", "stopped"}),
              (std::vector<std::string>{"result", "result", "leaving", "stopped"}));
    // Both results are the same line with request 0: refused lines use up no request number and
    // their text is not repeated.
    for (const Event& event : only(events, "result")) EXPECT_EQ(event.line, fixed);
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "quit");
    EXPECT_TRUE(server.received(MessageType::Command).empty());
}

TEST(ClientSessionProgramTest, UnansweredPingsAreGivenUpAndCounted) {
    ScriptServerOptions options;
    options.answer_pings = false;
    ScriptServer server(options);
    // Pings go out at 0, 2000 and 4000 ms (three pending), are given up at
    // 5000, 7000 and 9000 ms; the fourth is sent at 6000 ms.
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--duration-ms", "9400"}), {}, 20s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    // The run ends 400 ms after the third ping is given up. The fourth, sent at 6000 ms, would be
    // given up at 11000 ms at the earliest, so the count stops at 3.
    std::vector<std::string> lost;
    for (const Event& event : only(events, "rtt_lost")) lost.push_back(event.line);
    EXPECT_EQ(lost, (std::vector<std::string>{R"({"event":"rtt_lost","lost":1})",
                                              R"({"event":"rtt_lost","lost":2})",
                                              R"({"event":"rtt_lost","lost":3})"}));
    EXPECT_TRUE(only(events, "rtt").empty());
    const auto pings = ping_texts(server);
    // With at most three pending, pings go out at 0, 2000, 4000, 6000 and 8000 ms, which makes
    // five. The upper bound allows one more for shifts in timing.
    EXPECT_GE(pings.size(), 5u);
    EXPECT_LE(pings.size(), 6u);
    // No ping was answered, so there is no estimate to send and the text stays without a number.
    for (const std::string& text : pings) EXPECT_EQ(text, "ping");
}

TEST(ClientSessionProgramTest, PingReportRequestPutsTheEstimateIntoLaterPings) {
    ScriptServerOptions options;
    // This reply asks the client to put its round trip estimate into the pings that follow. The
    // duration of 2400 ms leaves time for the second ping at 2000 ms.
    options.ping_reply_text = R"({"ping_report":true})";
    ScriptServer server(options);
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--duration-ms", "2400"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    const auto rtts = only(events, "rtt");
    ASSERT_GE(rtts.size(), 1u);
    EXPECT_TRUE(rtts[0].line.starts_with(R"({"event":"rtt","ms":)")) << rtts[0].line;
    EXPECT_EQ(rtts[0].value["samples"], 1);
    EXPECT_EQ(rtts[0].value["lost"], 0);
    EXPECT_TRUE(rtts[0].value["ms"].is_number_integer());
    // A ping reply is not a command result.
    EXPECT_TRUE(only(events, "result").empty());

    const auto pings = ping_texts(server);
    ASSERT_GE(pings.size(), 2u);
    EXPECT_EQ(pings[0], "ping");
    ASSERT_TRUE(pings[1].starts_with("ping ")) << pings[1];
    // Skips the five characters of "ping ", checked just above.
    const std::string number = pings[1].substr(5);
    ASSERT_FALSE(number.empty());
    // Checked before std::stoll, which would also accept a sign, leading blanks or text after the
    // digits.
    EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << pings[1];
    // The second ping leaves after one answered ping, so it must carry the estimate written in the
    // first "rtt" event.
    EXPECT_EQ(std::stoll(number), rtts[0].value["smoothed_ms"].get<long long>());
}

// The session loop pauses between turns: a session uses a small part of
// one processor over its life (a loop that does not pause uses all of it).
// The ratio is generous: a slow or shared machine and the sanitizer builds
// stay far below it.
TEST(ClientSessionProgramTest, SessionPausesBetweenTurns) {
    ScriptServer server;
    const auto result = test::run_process(client, args_with_port(server, {"--duration-ms", "1500"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // An assertion, because a session that ended early would make the ratio meaningless. It also
    // rules out a division by zero.
    ASSERT_GE(result.wall_time, 1500ms);
    // Both counts are in microseconds. The limit of 0.25 allows about 375 ms of processor time in
    // a session of 1500 ms, while a loop without a pause would come close to 1.0.
    const double share = static_cast<double>(result.cpu_time.count()) / result.wall_time.count();
    RecordProperty("cpu_per_wall_percent", std::to_string(share * 100.0));
    EXPECT_LT(share, 0.25) << "CPU " << result.cpu_time.count() << " us over " << result.wall_time.count()
                           << " us";
}

TEST(ClientSessionProgramTest, SimulatedReloadUnloadsAndLoadsTheWorldOnce) {
    ScriptServer server;
    const auto result = test::run_process(
        client, args_with_port(server, {"--reload-ms", "300", "--duration-ms", "800"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    // A reload that repeated every 300 ms would come again at 600 ms, before the end at 800 ms,
    // and add a second pair of world events.
    EXPECT_EQ(names_without_reports(events),
              (std::vector<std::string>{"adapter", "active", "tls", "world_lost", "world_ready",
                                        "leaving", "stopped"}));
    EXPECT_EQ(only(events, "world_lost").at(0).line, R"({"event":"world_lost","bindings":0})");
    // The reloaded world gets a new number, which lets the local poses below show that reporting
    // went on after the reload.
    EXPECT_EQ(only(events, "world_ready").at(0).line, R"({"event":"world_ready","world":2})");
    // Local poses are reported from both worlds.
    std::set<int> worlds;
    for (const Event& event : only(events, "local_pose")) worlds.insert(event.value["world"].get<int>());
    EXPECT_EQ(worlds, (std::set<int>{1, 2}));
}

TEST(ClientSessionProgramTest, InterruptBeforeActivationLeavesWithoutLeaveAndStopsRepeating) {
    ScriptServerOptions options;
    // Without a welcome the session cannot become active, so the signal arrives while the client
    // is still joining.
    options.send_welcome = false;
    ScriptServer server(options);
    test::BackgroundProcess process(client, args_with_port(server, {"--repeat", "3"}));
    ASSERT_TRUE(process.wait_for_line("\"adapter\"", 5s));
    // The adapter line says nothing about the connection. This pause gives the client time to open
    // it, as the count of one at the end requires.
    std::this_thread::sleep_for(100ms);
    process.send_signal(SIGINT);
    const auto result = process.wait(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // wait_for_line has already taken the adapter line, so the full output is the lines seen so
    // far followed by what wait returns.
    std::vector<std::string> lines = process.lines_seen();
    for (const Event& event : events_of(result.out)) lines.push_back(event.line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"adapter","name":"marker","capabilities":1})",
                         R"({"event":"leaving","reason":"signal"})",
                         R"({"event":"stopped","bindings":0})",
                     }));
    // A client that was not yet active has no session to leave, so it closes without a Leave
    // message. It still writes "leaving" and "stopped".
    EXPECT_TRUE(server.received(MessageType::Leave).empty());
    // One connection although three sessions were asked for: the signal ends the repetition as
    // well as the current session.
    EXPECT_EQ(server.connections(), 1u);
}

// A server that never answers (its accept queue is full, so the system
// drops the connection request and retries it for minutes): SIGINT or
// SIGTERM during the connect ends the session as one stopped before the
// join, and no further repetition starts.
TEST(ClientSessionProgramTest, StopWhileConnectingEndsTheSessionAtOnce) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        test::FullListener listener;
        test::BackgroundProcess process(client, {"--port", std::to_string(listener.port()), "--repeat", "3"});
        // The adapter line would not prove that the connect has begun, so the test waits until the
        // system shows this process connecting to the port. A signal sent earlier would test a
        // different moment.
        ASSERT_TRUE(test::wait_until_connecting(process.pid(), listener.port(), 5s));
        std::this_thread::sleep_for(50ms);
        const auto signalled = std::chrono::steady_clock::now();
        process.send_signal(signal_number);
        // Generous: the stop is seen within a few milliseconds, while the
        // connect alone would go on for about two minutes.
        const auto result = process.wait(3s);
        // Taken right after the wait, so the recorded time covers the signal, the shutdown and the
        // end of the process.
        const auto took = std::chrono::steady_clock::now() - signalled;
        ASSERT_FALSE(result.timed_out) << "still connecting after the signal";
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The adapter line is part of this output, since no wait_for_line call has taken it out
        // before.
        EXPECT_EQ(result.out, R"({"event":"adapter","name":"marker","capabilities":1})" "\n"
                              R"({"event":"leaving","reason":"signal"})" "\n"
                              R"({"event":"stopped","bindings":0})" "\n");
        RecordProperty(signal_number == SIGINT ? "interrupt_to_exit_us" : "terminate_to_exit_us",
                       std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
}

TEST(ClientSessionProgramTest, InterruptWhileActiveLeavesCleanlyAndStopsRepeating) {
    ScriptServer server;
    test::BackgroundProcess process(
        client, args_with_port(server, {"--repeat", "3", "--duration-ms", "60000"}));
    // Takes everything up to and including the "active" line out of the output, so the events
    // checked below begin with "tls". The duration of 60 s keeps the signal as the cause of the
    // end.
    ASSERT_TRUE(process.wait_for_line("\"active\"", 5s));
    std::this_thread::sleep_for(100ms);
    process.send_signal(SIGINT);
    const auto result = process.wait(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto events = events_of(result.out);
    EXPECT_EQ(names_without_reports(events), (std::vector<std::string>{"tls", "leaving", "stopped"}));
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "signal");
    // Unlike a stop before activation, a signal to an active session still sends the Leave.
    EXPECT_EQ(server.received(MessageType::Leave).size(), 1u);
    EXPECT_EQ(server.connections(), 1u);
}

TEST(ClientSessionProgramTest, ProtocolErrorEndsTheSessionWithoutLeaving) {
    ScriptServerOptions options;
    // The jump comes well before the 5000 ms duration, so the error and not the timer ends the
    // session.
    options.jump_after = 200ms;
    ScriptServer server(options);
    const auto result = test::run_process(client, args_with_port(server, {"--duration-ms", "5000"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "unnegotiated jump\n");
    const auto events = events_of(result.out);
    // Neither "leaving" nor "stopped" is written after a protocol error. The output just ends, and
    // the reason is on standard error.
    EXPECT_EQ(names_without_reports(events), (std::vector<std::string>{"adapter", "active", "tls"}));
    EXPECT_TRUE(server.received(MessageType::Leave).empty());
}

// A server that keeps the connection open after the Leave: the client waits
// 5 s for the close, then fails; "leaving" was written, "stopped" is not.
TEST(ClientSessionProgramTest, ServerThatDoesNotCloseAfterTheLeaveIsFatal) {
    ScriptServerOptions options;
    options.close_on_leave = false;
    ScriptServer server(options);
    const auto result = test::run_process(client, args_with_port(server, {"--duration-ms", "200"}));
    // Read directly after the run, as the end of the client's wait. The wait starts with the
    // arrival of the Leave at the server, which both sides can measure with one clock.
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "server did not close session\n");
    const auto events = events_of(result.out);
    EXPECT_EQ(names_without_reports(events),
              (std::vector<std::string>{"adapter", "active", "tls", "leaving"}));
    const auto leaves = server.received(MessageType::Leave);
    ASSERT_EQ(leaves.size(), 1u);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - leaves[0].at);
    // Slightly under 5 s, because the server notes the Leave a little after the client starts
    // waiting. The upper bound leaves 3 s for a slow machine.
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 8000ms);
}

TEST(ClientSessionProgramTest, VoiceAndContentCacheAreRefusedAfterConnecting) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--voice", "1"}, "This client build does not include voice (RAVO_WITH_VOICE)\n"},
        {{"--content-cache", "/tmp/cache"},
         "--content-cache: this client build cannot download server content\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.error);
        ScriptServer server;
        const auto result = test::run_process(client, args_with_port(server, test.args));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, test.error);
        // Not even the adapter event is written, so these refusals come before the session's first
        // output.
        EXPECT_EQ(result.out, "");
        // The connection was opened, but no Hello was ever queued.
        for (int i = 0; i < 200 && server.connections() == 0; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(server.connections(), 1u);
        EXPECT_TRUE(server.received(MessageType::Hello).empty());
    }
}

TEST(ClientSessionProgramTest, UnansweredCommandHoldsTheSessionUntilASignal) {
    ScriptServerOptions options;
    options.answer_commands = false;
    ScriptServer server(options);
    test::BackgroundProcess process(
        client, args_with_port(server, {"--login", "alice", "--duration-ms", "0", "--commands",
                                        "a;b"}));
    // Waits for the command itself. The login's "sent" line comes earlier but shows "[redacted]",
    // so it does not match.
    ASSERT_TRUE(process.wait_for_line(R"("text":"a")", 5s));
    // Well past the duration the session still waits for the result of 'a'.
    std::this_thread::sleep_for(400ms);
    process.send_signal(SIGINT);
    const auto result = process.wait(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    // The output left after the wait starts behind the "sent" line of 'a', so any "sent" event
    // here would be for 'b'. That one is held back until 'a' has its result.
    EXPECT_TRUE(only(events, "sent").empty()) << result.out;  // 'b' never went out
    EXPECT_EQ(only(events, "leaving").at(0).value["reason"], "signal");
    const auto received = commands_received(server);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].text, "a");
    EXPECT_EQ(server.received(MessageType::Leave).size(), 1u);
}

TEST(ClientSessionProgramTest, RejectionIsReportedThenFatal) {
    ScriptServerOptions options;
    options.reject = true;
    options.reject_reason = reject_reason_id(RejectReason::TlsRequired);
    options.reject_detail = "host=headless";
    ScriptServer server(options);
    const auto result = test::run_process(client, args_with_port(server, {}));
    EXPECT_EQ(result.exit_status, 1);
    // Standard error carries advice for the user, while the event checked below gives the reason
    // number and the server's detail for programs.
    EXPECT_EQ(result.err, "join rejected: the server requires TLS (use --tls-pin)\n");
    const auto events = events_of(result.out);
    // The session was never active, so there is no "leaving" and no "stopped" event, as with other
    // fatal errors.
    EXPECT_EQ(names_without_reports(events), (std::vector<std::string>{"adapter", "rejected"}));
    const auto rejected = only(events, "rejected").at(0);
    EXPECT_EQ(rejected.value["reason"], reject_reason_id(RejectReason::TlsRequired));
    EXPECT_EQ(rejected.value["detail"], "host=headless");
    EXPECT_TRUE(rejected.line.starts_with(R"({"event":"rejected","reason":9,"detail":"host=headless","text":)"))
        << rejected.line;
}

TEST(ClientSessionProgramTest, VehiclesAreReportedEveryRound) {
    ScriptServer server;
    const auto result = test::run_process(
        client, args_with_port(server, {"--login", "alice", "--shared-world", "1", "--vehicles",
                                        "1", "--duration-ms", "300"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto events = events_of(result.out);
    const auto vehicles = only(events, "vehicle");
    // Two rounds at least, which 300 ms leaves time for: one report alone would not show that
    // vehicles are repeated.
    ASSERT_GE(vehicles.size(), 2u);
    for (const Event& vehicle : vehicles) {
        SCOPED_TRACE(vehicle.line);
        EXPECT_TRUE(vehicle.line.starts_with(R"({"event":"vehicle","entity":60,"spawn":"7","model_key":2748,"controlled":false,"bound":true,"x":)"));
        const std::vector<std::string> order = {"\"x\":",     "\"y\":",     "\"z\":",
                                                "\"heading\":", "\"pitch\":", "\"roll\":",
                                                "\"speed\":", "\"samples\":", "\"latest_tick\":",
                                                "\"render_tick\":"};
        // Same ordered search as for the remote players: each key must be found at or after the
        // place of the one before.
        std::size_t at = 0;
        for (const std::string& key : order) {
            const std::size_t found = vehicle.line.find(key, at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }
        EXPECT_EQ(vehicle.value["speed"], 5);
        // The script server's vehicle stays at one sample with tick 100, so these values are the
        // same in each round.
        EXPECT_EQ(vehicle.value["samples"], 1);
        EXPECT_EQ(vehicle.value["latest_tick"], 100);
    }
    // The vehicle is not a remote player.
    for (const Event& remote : only(events, "remote")) EXPECT_EQ(remote.value["entity"], 50);
    // The vehicle was reported as bound during the session, so zero here shows that its binding
    // was released before the client stopped.
    EXPECT_EQ(events.back().line, R"({"event":"stopped","bindings":0})");
}

} // namespace
} // namespace ravo
