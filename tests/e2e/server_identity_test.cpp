// The self-signed identity of ravo-server as a client sees it: the
// certificate names the address served, so a client that trusts the
// server's own certificate as an authority verifies it, and the pin of a
// key directory survives the loss of its certificate. A lost key makes a
// new identity, announced before "listening"; a key directory others could
// tamper with stops the server with the command that mends it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string server_program = RAVO_BIN_DIR "/ravo-server";

// A server on the key directory `keys`; its events go to `events`.
std::unique_ptr<test::ServerProcess> start(const std::string& events, const std::string& keys,
                                           std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--key-dir", keys};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<test::ServerProcess>(server_program, events, args);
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

TEST(ServerIdentity, ALostKeyIsAnnouncedBeforeListening) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    auto first = start(dir.file("first.jsonl"), keys);
    const std::string old_pin = first->pin();
    stop(*first);
    std::filesystem::remove(keys + "/server.key");

    auto second = start(dir.file("second.jsonl"), keys);
    const std::string new_pin = second->pin();
    const std::vector<std::string> lines = second->stop();
    EXPECT_EQ(second->exit_status(), 0);
    ASSERT_GE(lines.size(), 2u);
    const auto replaced = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> members;
    for (const auto& member : replaced.items()) {
        members.push_back(member.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{"event", "time", "key_dir", "old_pin", "pin"}));
    EXPECT_EQ(replaced["event"], "identity_replaced");
    EXPECT_EQ(replaced["key_dir"], keys);
    EXPECT_EQ(replaced["old_pin"], old_pin);
    EXPECT_EQ(replaced["pin"], new_pin);
    EXPECT_NE(new_pin, old_pin);
    EXPECT_EQ(json::parse(lines[1])["event"], "listening");
    EXPECT_EQ(test::events_named(test::parse_events(test::read_file(dir.file("second.jsonl"))), "identity_replaced")
                  .size(),
              1u);

    // The new identity is kept: the next start says nothing of it.
    auto third = start(dir.file("third.jsonl"), keys);
    EXPECT_EQ(third->pin(), new_pin);
    const std::vector<std::string> again = third->stop();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(json::parse(again[0])["event"], "listening");
}

// A server reached at another address than it listens on names that
// address with --cert-addresses: a client trusting its certificate verifies
// it there. A changed list issues the certificate again for the same key
// (the pin stays), announced before "listening"; the same list again, in
// another order, changes nothing.
TEST(ServerIdentity, TheCertificateNamesTheAddressesAskedForAndKeepsItsPin) {
    test::ScratchDir dir;
    const std::string keys = dir.file("keys");
    auto first = start(dir.file("first.jsonl"), keys);
    const std::string pin = first->pin();
    stop(*first);

    auto second = start(dir.file("second.jsonl"), keys,
                        {"--host", "0.0.0.0", "--cert-addresses", "127.0.0.2,game.example"});
    EXPECT_EQ(second->pin(), pin);
    const std::vector<std::string> trust = {"--tls-ca", keys + "/server.crt"};
    std::vector<std::string> at_named = trust;
    at_named.insert(at_named.end(), {"--host", "127.0.0.2"});
    const test::ProcessResult named = query(*second, at_named);
    EXPECT_EQ(named.exit_status, 0) << named.err;
    const test::ProcessResult unnamed = query(*second, trust);  // 127.0.0.1 is no longer named
    EXPECT_EQ(unnamed.exit_status, 1);
    const test::ProcessResult pinned = query(*second, {"--tls-pin", pin});
    EXPECT_EQ(pinned.exit_status, 0) << pinned.err;
    const std::vector<std::string> lines = second->stop();
    EXPECT_EQ(second->exit_status(), 0);
    ASSERT_GE(lines.size(), 2u);
    const auto reissued = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> members;
    for (const auto& member : reissued.items()) {
        members.push_back(member.key());
    }
    EXPECT_EQ(members, (std::vector<std::string>{"event", "time", "key_dir", "addresses", "pin"}));
    EXPECT_EQ(reissued["event"], "certificate_reissued");
    EXPECT_EQ(reissued["key_dir"], keys);
    EXPECT_EQ(reissued["addresses"], "127.0.0.2,game.example");
    EXPECT_EQ(reissued["pin"], pin);
    EXPECT_EQ(json::parse(lines[1])["event"], "listening");

    auto third = start(dir.file("third.jsonl"), keys,
                       {"--host", "0.0.0.0", "--cert-addresses", "game.example,127.0.0.2"});
    EXPECT_EQ(third->pin(), pin);
    const std::vector<std::string> again = third->stop();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(json::parse(again[0])["event"], "listening");
}

// The attacks of a key directory that others may change, and keys that are
// no keys: the server stops before it listens, with one line that names the
// fault.
TEST(ServerIdentity, AnUntrustworthyKeyDirectoryStopsTheServer) {
    struct Case {
        const char* name;
        std::function<void(const std::string& keys)> setup;
        std::function<std::string(const std::string& keys)> message;
    };
    const Case cases[] = {
        {"chmod 777 keys", [](const std::string& keys) { ASSERT_EQ(::chmod(keys.c_str(), 0777), 0); },
         [](const std::string& keys) {
             return "TLS: the key directory " + keys +
                    " is writable by group or others; make it private with: chmod 700 " + keys;
         }},
        {"a certificate everyone may change",
         [](const std::string& keys) { ASSERT_EQ(::chmod((keys + "/server.crt").c_str(), 0666), 0); },
         [](const std::string& keys) {
             return "TLS: the certificate " + keys +
                    "/server.crt is writable by others; let only its owner change it with: chmod 644 " + keys +
                    "/server.crt";
         }},
        {"the key is /dev/zero",
         [](const std::string& keys) {
             std::filesystem::remove(keys + "/server.key");
             std::filesystem::create_symlink("/dev/zero", keys + "/server.key");
         },
         [](const std::string& keys) {
             return "TLS: the key " + keys + "/server.key is a character device, not a regular file";
         }},
        {"the key is garbage",
         [](const std::string& keys) {
             std::ofstream(keys + "/server.key", std::ios::trunc) << "garbage\n";
         },
         [](const std::string& keys) {
             return "TLS: the key " + keys +
                    "/server.key is not a PEM private key (no -----BEGIN PRIVATE KEY----- line)";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const std::string keys = dir.file("keys");
        stop(*start(dir.file("first.jsonl"), keys));
        c.setup(keys);
        const test::ProcessResult run =
            test::run_process(server_program, {"--key-dir", keys, "--port", "0"}, std::nullopt, 10s);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message(keys) + "\n");
    }
}

} // namespace
} // namespace ravo
