// The self-signed identity of ravo-server as a client sees it: the
// certificate names the address served, so a client that trusts the
// server's own certificate as an authority verifies it, and the pin of a
// key directory survives the loss of its certificate.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string server_program = RAVO_BIN_DIR "/ravo-server";

// A server on the key directory `keys`; its events go to `events`.
std::unique_ptr<test::ServerProcess> start(const std::string& events, const std::string& keys) {
    return std::make_unique<test::ServerProcess>(server_program, events,
                                                 std::vector<std::string>{"--key-dir", keys});
}

void stop(test::ServerProcess& server) {
    server.stop();
    EXPECT_EQ(server.exit_status(), 0);
}

test::ProcessResult query(const test::ServerProcess& server, std::vector<std::string> trust) {
    std::vector<std::string> args = {"--port", server.port(), "--query", "1"};
    args.insert(args.end(), trust.begin(), trust.end());
    return test::run_process(client_program, args, std::nullopt, 20s);
}

TEST(ServerIdentity, TheServersOwnCertificateVerifiesAsAnAuthority) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    auto server = start(dir.file("server.jsonl"), keys);
    const test::ProcessResult run = query(*server, {"--tls-ca", keys + "/server.crt"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const json status = json::parse(run.out);
    EXPECT_EQ(status["event"], "status");
    EXPECT_EQ(status["secure"], true);
    EXPECT_EQ(status["peer_pin"], server->pin());
    stop(*server);
}

TEST(ServerIdentity, APinSurvivesTheLossOfTheCertificate) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    auto first = start(dir.file("first.jsonl"), keys);
    const std::string pin = first->pin();
    stop(*first);
    std::filesystem::remove(keys + "/server.crt");
    auto second = start(dir.file("second.jsonl"), keys);
    EXPECT_EQ(second->pin(), pin);
    const test::ProcessResult run = query(*second, {"--tls-pin", pin});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    stop(*second);
}

} // namespace
} // namespace ravo
