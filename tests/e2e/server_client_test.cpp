// ravo-server and ravo-client together, as an operator would run them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::events_named;
using test::parse_events;

const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string sample_data = RAVO_SOURCE_DIR "/examples/data";

struct RunningServer {
    std::unique_ptr<test::BackgroundProcess> process;
    std::string port;
    std::string pin;

    std::vector<json> stop() {
        process->send_signal(SIGTERM);
        const test::ProcessResult result = process->wait(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return parse_events(result.out);
    }
};

RunningServer start_server(std::vector<std::string> args) {
    args.insert(args.end(), {"--port", "0"});
    RunningServer server;
    server.process = std::make_unique<test::BackgroundProcess>(RAVO_BIN_DIR "/ravo-server", args);
    const auto line = server.process->read_line(10s);
    if (!line) {
        ADD_FAILURE() << "no listening event: " << server.process->err();
        return server;
    }
    const json listening = json::parse(*line);
    server.port = std::to_string(listening["port"].get<int>());
    server.pin = listening["pin"].get<std::string>();
    return server;
}

struct ClientRun {
    test::ProcessResult result;
    std::vector<json> events;
};

ClientRun run_client(const RunningServer& server, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", server.port});
    ClientRun run;
    run.result = test::run_process(client_program, args, std::nullopt, 30s);
    run.events = parse_events(run.result.out);
    return run;
}

// Runs two clients at the same time.
std::pair<ClientRun, ClientRun> run_two_clients(const RunningServer& server, std::vector<std::string> a,
                                                std::vector<std::string> b) {
    a.insert(a.begin(), {"--port", server.port});
    b.insert(b.begin(), {"--port", server.port});
    test::BackgroundProcess first(client_program, a);
    test::BackgroundProcess second(client_program, b);
    std::pair<ClientRun, ClientRun> runs;
    runs.first.result = first.wait(30s);
    runs.second.result = second.wait(30s);
    runs.first.events = parse_events(runs.first.result.out);
    runs.second.events = parse_events(runs.second.result.out);
    return runs;
}

std::string key_dir() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ravo_server_client_keys_" + std::to_string(::getpid()));
    return dir.string();
}

// The x positions at which `viewer` showed `entity` in its "remote" events.
std::vector<float> remote_xs(const ClientRun& viewer, std::uint64_t entity) {
    std::vector<float> xs;
    for (const json& e : events_named(viewer.events, "remote")) {
        if (e["entity"] == entity) {
            xs.push_back(e["x"].get<float>());
        }
    }
    return xs;
}

TEST(ServerWithClient, TwoClientsSeeEachOtherMove) {
    RunningServer server = start_server({});
    const auto [a, b] = run_two_clients(server, {"--duration-ms", "3000", "--shared-world", "1"},
                                        {"--duration-ms", "3000", "--shared-world", "1"});
    ASSERT_EQ(a.result.exit_status, 0) << a.result.err;
    ASSERT_EQ(b.result.exit_status, 0) << b.result.err;
    const std::uint64_t a_entity = events_named(a.events, "active").at(0)["entity"];
    const std::uint64_t b_entity = events_named(b.events, "active").at(0)["entity"];
    for (const auto& [viewer, other] : {std::pair{&a, b_entity}, std::pair{&b, a_entity}}) {
        const std::vector<float> xs = remote_xs(*viewer, other);
        ASSERT_GE(xs.size(), 10u);
        const auto [low, high] = std::minmax_element(xs.begin(), xs.end());
        EXPECT_GT(*high - *low, 5.0f);  // walks 10 units per second, turning every 2 s
        for (const json& e : events_named(viewer->events, "remote")) {
            EXPECT_EQ(e["frame"], 1);
        }
    }
    const std::vector<json> events = server.stop();
    EXPECT_EQ(events_named(events, "joined").size(), 2u);
    const std::vector<json> left = events_named(events, "left");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["reason"], "leave");
    EXPECT_EQ(left[1]["reason"], "leave");
}

TEST(ServerWithClient, BotsMoveSmoothly) {
    RunningServer server = start_server({"--bots", "3"});
    const ClientRun run = run_client(server, {"--duration-ms", "2500"});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    std::map<std::uint64_t, std::vector<json>> per_bot;
    for (const json& e : events_named(run.events, "remote")) {
        per_bot[e["entity"].get<std::uint64_t>()].push_back(e);
    }
    ASSERT_EQ(per_bot.size(), 3u);
    for (const auto& [entity, reports] : per_bot) {
        SCOPED_TRACE(entity);
        ASSERT_GE(reports.size(), 15u);
        EXPECT_EQ(reports.front()["player_name"], "");  // no login: player tags were not offered
        float travelled = 0.0f;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            const float step = std::hypot(reports[i]["x"].get<float>() - reports[i - 1]["x"].get<float>(),
                                          reports[i]["y"].get<float>() - reports[i - 1]["y"].get<float>());
            EXPECT_LT(step, 1.0f);  // 2 to 4 units per second, reported every 100 ms
            travelled += step;
        }
        EXPECT_GT(travelled, 2.0f);
    }
    server.stop();
}

TEST(ServerWithClient, VehicleTakenDrivenSentAndReported) {
    RunningServer server = start_server({"--vehicles", "1", "--data", sample_data});
    const auto [driver, observer] = run_two_clients(
        server,
        {"--duration-ms", "3000", "--login", "demo", "--shared-world", "1", "--vehicles", "1",
         "--vehicle-drive", "20", "--commands", "vehicle-take 1"},
        {"--duration-ms", "3500", "--login", "guest", "--shared-world", "1", "--vehicles", "1"});
    ASSERT_EQ(driver.result.exit_status, 0) << driver.result.err;
    ASSERT_EQ(observer.result.exit_status, 0) << observer.result.err;
    std::vector<std::string> results;
    for (const json& e : events_named(driver.events, "result")) {
        EXPECT_TRUE(e["ok"].get<bool>()) << e.dump();
        results.push_back(e["text"]);
    }
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], "vehicle 1 taken");
    EXPECT_EQ(results[1], "vehicle-model 1 recorded");
    bool driven = false;
    for (const json& e : events_named(driver.events, "vehicle")) {
        if (e["controlled"].get<bool>() && std::abs(e["speed"].get<float>() - 20.0f) < 0.5f) {
            driven = true;
        }
    }
    EXPECT_TRUE(driven);
    // The observer sees the driven vehicle move away from its parking place.
    float farthest = 0.0f;
    for (const json& e : events_named(observer.events, "vehicle")) {
        EXPECT_FALSE(e["controlled"].get<bool>());
        farthest = std::max(farthest, std::hypot(e["x"].get<float>() + 20.0f, e["y"].get<float>() + 20.0f));
    }
    EXPECT_GT(farthest, 5.0f);
    const std::vector<json> events = server.stop();
    const std::vector<json> control = events_named(events, "vehicle_control");
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0]["action"], "take");
    const std::vector<json> reports = events_named(events, "vehicle_report");
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0]["text"], "vehicle-model 1 0x0000000000001001");
    EXPECT_EQ(reports[1]["action"], "damage");
}

TEST(ServerWithClient, LoginAcceptedAndRefused) {
    RunningServer server = start_server({"--data", sample_data});
    struct Case {
        std::string login;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"demo", true, "welcome demo"},
        {"nobody", false, "login refused"},
        {"alice", false, "login refused"},  // an account that takes join tokens only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        const ClientRun run = run_client(server, {"--duration-ms", "300", "--login", c.login,
                                                  "--commands", "who;dance"});
        ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
        const std::vector<json> login = events_named(run.events, "login");
        ASSERT_EQ(login.size(), 1u);
        EXPECT_EQ(login[0]["ok"], c.ok);
        EXPECT_EQ(login[0]["text"], c.text);
        const std::vector<json> results = events_named(run.events, "result");
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[0]["ok"].get<bool>());
        EXPECT_FALSE(results[1]["ok"].get<bool>());
        EXPECT_EQ(results[1]["text"], "unknown command");
    }
    const std::vector<json> logins = events_named(server.stop(), "login");
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[0]["account"], "demo");
    EXPECT_EQ(logins[1]["failure"], 11);
}

TEST(ServerWithClient, JoinTokenOverPinnedTls) {
    const std::string keys = key_dir();
    RunningServer server = start_server({"--data", sample_data, "--key-dir", keys});
    ASSERT_EQ(server.pin.size(), 51u);
    const std::string login_file = keys + "/login";
    std::ofstream(login_file) << "ravo:demo-join-token-not-a-secret\n";
    const ClientRun run = run_client(server, {"--duration-ms", "300", "--tls-pin", server.pin,
                                              "--login-file", login_file});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    const std::vector<json> tls = events_named(run.events, "tls");
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(tls[0]["secure"], true);
    EXPECT_EQ(tls[0]["verified"], true);
    EXPECT_EQ(tls[0]["peer_pin"], server.pin);
    const std::vector<json> login = events_named(run.events, "login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["text"], "welcome alice");
    const std::vector<json> events = server.stop();
    EXPECT_EQ(events_named(events, "joined").at(0)["secure"], true);
    for (const json& e : events) {
        EXPECT_EQ(e.dump().find("demo-join-token"), std::string::npos);  // never logged
    }
    std::filesystem::remove_all(keys);
}

TEST(ServerWithClient, StatusQueryWithAndWithoutTls) {
    const std::string keys = key_dir() + "_status";
    RunningServer server = start_server({"--key-dir", keys, "--capacity", "9"});
    const ClientRun plain = run_client(server, {"--query", "1"});
    ASSERT_EQ(plain.result.exit_status, 0) << plain.result.err;
    ASSERT_EQ(plain.events.size(), 1u);
    const json& status = plain.events[0];
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["players"], 0);
    EXPECT_EQ(status["capacity"], 9);
    EXPECT_EQ(status["secure"], false);
    EXPECT_FALSE(status.contains("peer_pin"));
    EXPECT_EQ(status["name"], "ravo-server");
    EXPECT_EQ(status["tick_rate"], 20);
    EXPECT_TRUE(status.contains("uptime_ms"));

    const ClientRun secure = run_client(server, {"--query", "1", "--tls-pin", server.pin});
    ASSERT_EQ(secure.result.exit_status, 0) << secure.result.err;
    ASSERT_EQ(secure.events.size(), 1u);
    EXPECT_EQ(secure.events[0]["secure"], true);
    EXPECT_EQ(secure.events[0]["peer_pin"], server.pin);
    server.stop();

    RunningServer strict = start_server({"--key-dir", keys, "--require-tls", "1"});
    EXPECT_EQ(strict.pin, server.pin);  // the key directory is reused
    const ClientRun refused = run_client(strict, {"--query", "1"});
    EXPECT_EQ(refused.result.exit_status, 1);
    EXPECT_EQ(refused.result.err, "status query not supported\n");
    EXPECT_EQ(run_client(strict, {"--query", "1", "--tls-pin", strict.pin}).result.exit_status, 0);
    strict.stop();
    std::filesystem::remove_all(keys);
}

TEST(ServerWithClient, RejectionsInTheClientsWords) {
    const std::string keys = key_dir() + "_reject";
    struct Case {
        std::vector<std::string> server_args;
        std::vector<std::string> client_args;
        std::optional<RejectReason> reason;
        std::string message;
    };
    using enum RejectReason;
    const Case cases[] = {
        {{"--key-dir", keys, "--require-tls", "1"}, {}, TlsRequired,
         "join rejected: the server requires TLS (use --tls-pin)\n"},
        {{"--allowed-hosts", "arena,studio"}, {}, HostNotAdmitted,
         "join rejected: this server does not admit the 'headless' compatibility host (allowed: arena,studio)\n"},
        {{"--require", "voice"}, {}, MissingCapabilities,
         "join rejected: this server requires capabilities your client or game host does not provide: voice\n"},
        {{"--require", "jumps", "--allowed-hosts", "arena"}, {"--host-profile", "studio"}, MissingCapabilities,
         "join rejected: this server requires capabilities your client or game host does not provide: "
         "jumps; this server does not admit the 'studio' compatibility host (allowed: arena)\n"},
        {{}, {"--login", "demo"}, std::nullopt, "server does not offer gameplay (start it with --data)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunningServer server = start_server(c.server_args);
        std::vector<std::string> args = c.client_args;
        args.insert(args.end(), {"--duration-ms", "300"});
        const ClientRun run = run_client(server, args);
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.result.err, c.message);
        if (c.reason) {
            const std::vector<json> rejected = events_named(run.events, "rejected");
            ASSERT_EQ(rejected.size(), 1u);
            EXPECT_EQ(rejected[0]["reason"], reject_reason_id(*c.reason));
        }
        const std::vector<json> events = server.stop();
        if (c.reason) {
            EXPECT_EQ(events_named(events, "rejected").size(), 1u);
        }
    }
    // The admitted profile passes.
    RunningServer server = start_server({"--allowed-hosts", "arena,studio"});
    EXPECT_EQ(run_client(server, {"--host-profile", "studio", "--duration-ms", "100"}).result.exit_status, 0);
    server.stop();
    std::filesystem::remove_all(keys);
}

TEST(ServerWithClient, SignalStopsTheServerCleanly) {
    RunningServer server = start_server({"--bots", "1"});
    test::BackgroundProcess client(client_program, {"--port", server.port, "--duration-ms", "5000"});
    ASSERT_TRUE(client.wait_for_line("\"event\":\"active\"", 5s));
    server.process->send_signal(SIGINT);
    const test::ProcessResult result = server.process->wait(10s);
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<json> events = parse_events(result.out);
    ASSERT_FALSE(events_named(events, "left").empty());
    EXPECT_EQ(events_named(events, "left").back()["reason"], "shutdown");
    const test::ProcessResult client_result = client.wait(10s);
    EXPECT_EQ(client_result.exit_status, 1);
    EXPECT_EQ(client_result.err, "join rejected: server shutting down\n");
}

} // namespace
} // namespace ravo
