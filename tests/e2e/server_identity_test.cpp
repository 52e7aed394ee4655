// The self-signed identity of ravo-server as a client sees it: the
// certificate names the address served, so a client that trusts the
// server's own certificate as an authority verifies it, and the pin of a
// key directory survives the loss of its certificate.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string server_program = RAVO_BIN_DIR "/ravo-server";

struct Listening {
    std::unique_ptr<test::BackgroundProcess> process;
    std::string port;
    std::string pin;
};

Listening start(const std::string& key_dir) {
    Listening server;
    server.process = std::make_unique<test::BackgroundProcess>(
        server_program, std::vector<std::string>{"--key-dir", key_dir, "--port", "0"});
    const std::optional<std::string> line = server.process->read_line(10s);
    if (!line) {
        ADD_FAILURE() << "no listening event: " << server.process->err();
        return server;
    }
    const json listening = json::parse(*line);
    server.port = std::to_string(listening["port"].get<int>());
    server.pin = listening["pin"].get<std::string>();
    return server;
}

void stop(Listening& server) {
    server.process->send_signal(SIGTERM);
    EXPECT_EQ(server.process->wait(10s).exit_status, 0);
}

test::ProcessResult query(const Listening& server, std::vector<std::string> trust) {
    std::vector<std::string> args = {"--port", server.port, "--query", "1"};
    args.insert(args.end(), trust.begin(), trust.end());
    return test::run_process(client_program, args, std::nullopt, 20s);
}

TEST(ServerIdentity, TheServersOwnCertificateVerifiesAsAnAuthority) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    Listening server = start(keys);
    const test::ProcessResult run = query(server, {"--tls-ca", keys + "/server.crt"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const json status = json::parse(run.out);
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["secure"], true);
    EXPECT_EQ(status["peer_pin"], server.pin);
    stop(server);
}

TEST(ServerIdentity, APinSurvivesTheLossOfTheCertificate) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    Listening first = start(keys);
    const std::string pin = first.pin;
    stop(first);
    std::filesystem::remove(keys + "/server.crt");
    Listening second = start(keys);
    EXPECT_EQ(second.pin, pin);
    const test::ProcessResult run = query(second, {"--tls-pin", pin});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    stop(second);
}

} // namespace
} // namespace ravo
