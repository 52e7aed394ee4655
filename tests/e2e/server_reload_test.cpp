// ravo-server's SIGHUP reload, read on a thread of its own: it takes effect,
// a broken file keeps the accounts in use, a player in the world goes on
// meanwhile, and requests that come while a reload runs end with the last
// files read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string server_program = RAVO_BIN_DIR "/ravo-server";
const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string sample_data = RAVO_SOURCE_DIR "/examples/data";

// An accounts file of the sample's accounts and `count` more ("p0000001"
// ...), big enough that reading it takes a while.
std::string many_accounts(std::size_t count) {
    std::string text = test::read_file(sample_data + "/accounts");
    char line[32];
    for (std::size_t i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "p%07zu open\n", i);
        text += line;
    }
    return text;
}

// How many accounts the sample's file holds: its lines that are neither
// empty nor a comment.
std::size_t sample_accounts() {
    const std::string text = test::read_file(sample_data + "/accounts");
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at && text[at] != '#') ++count;
        at = end + 1;
    }
    return count;
}

struct ReloadingServer {
    test::ScratchDir scratch;
    std::unique_ptr<test::BackgroundProcess> process;
    std::string port;

    ReloadingServer() {
        std::filesystem::copy(sample_data, scratch.path(), std::filesystem::copy_options::recursive);
        process = std::make_unique<test::BackgroundProcess>(
            server_program, std::vector<std::string>{"--data", scratch.path().string(), "--port", "0"});
        const auto line = process->read_line(10s);
        if (!line) {
            ADD_FAILURE() << "no listening event: " << process->err();
            return;
        }
        port = std::to_string(json::parse(*line)["port"].get<int>());
    }

    json next(const std::string& needle) {
        const auto line = process->wait_for_line(needle, 20s);
        if (!line) {
            ADD_FAILURE() << "no line with " << needle << "; stderr: " << process->err();
            return json::object();
        }
        return json::parse(*line);
    }

    test::ProcessResult log_in(const std::string& name) const {
        return test::run_process(client_program,
                                 {"--port", port, "--login", name, "--duration-ms", "300"}, std::nullopt, 10s);
    }
};

bool logged_in(const test::ProcessResult& session) {
    return session.out.find(R"({"event":"login","request":0,"ok":true)") != std::string::npos;
}

// A big reload takes effect, and a file broken after it keeps its accounts.
TEST(ServerReload, TakesEffectAndABrokenFileKeepsTheAccountsInUse) {
    ReloadingServer server;
    server.scratch.write("accounts", many_accounts(200000));
    server.process->send_signal(SIGHUP);
    const json reloaded = server.next("\"reloaded\"");
    EXPECT_EQ(reloaded["data"], server.scratch.path().string());
    EXPECT_EQ(reloaded["accounts"], sample_accounts() + 200000);
    EXPECT_EQ(reloaded["tokens"], 1);
    EXPECT_TRUE(logged_in(server.log_in("p0200000")));

    server.scratch.write("accounts", "p0000001 open\nbroken\n");
    server.process->send_signal(SIGHUP);
    const json failed = server.next("\"reload_failed\"");
    EXPECT_EQ(failed["error"], server.scratch.file("accounts") + " line 2: expected NAME LOGIN");
    EXPECT_TRUE(logged_in(server.log_in("p0123456")));
    EXPECT_TRUE(logged_in(server.log_in("demo")));

    server.process->send_signal(SIGTERM);
    EXPECT_EQ(server.process->wait(10s).exit_status, 0);
}

// Hang-ups while a reload runs: the last one is served by a reload that
// reads the files as they are after it, and a player in the world stays.
TEST(ServerReload, HangUpsDuringAReloadEndWithTheLastFiles) {
    ReloadingServer server;
    test::BackgroundProcess player(client_program,
                                   {"--port", server.port, "--login", "demo", "--duration-ms", "3000"});
    ASSERT_TRUE(player.wait_for_line("\"active\"", 10s)) << player.err();
    server.scratch.write("accounts", many_accounts(300000));
    server.process->send_signal(SIGHUP);
    server.process->send_signal(SIGHUP);
    server.scratch.write("accounts", test::read_file(sample_data + "/accounts") + "latest open\n");
    server.process->send_signal(SIGHUP);
    server.next("\"accounts\":" + std::to_string(sample_accounts() + 1) + ",\"tokens\":1}");
    EXPECT_TRUE(logged_in(server.log_in("latest")));

    const test::ProcessResult played = player.wait(10s);
    EXPECT_EQ(played.exit_status, 0) << played.err;
    EXPECT_EQ(played.out.find("\"rtt_lost\""), std::string::npos);
    server.process->send_signal(SIGTERM);
    EXPECT_EQ(server.process->wait(10s).exit_status, 0);
}

} // namespace
} // namespace ravo
