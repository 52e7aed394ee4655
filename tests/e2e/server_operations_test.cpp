// ravo-server as an operator runs it: help and version, signals, reloading
// the data directory, start-up errors, and an event reader that stops
// reading.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string server_program = RAVO_BIN_DIR "/ravo-server";
const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string sample_data = RAVO_SOURCE_DIR "/examples/data";

// A server on a free port of 127.0.0.1, its first line read.
struct Server {
    std::unique_ptr<test::BackgroundProcess> process;
    std::string port;

    explicit Server(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", "0"});
        process = std::make_unique<test::BackgroundProcess>(server_program, args);
        const auto line = process->read_line(10s);
        if (!line) {
            ADD_FAILURE() << "no listening event: " << process->err();
            return;
        }
        port = std::to_string(json::parse(*line)["port"].get<int>());
    }

    // Waits for the next line holding `needle`, parsed.
    json next(const std::string& needle) {
        const auto line = process->wait_for_line(needle, 10s);
        if (!line) {
            ADD_FAILURE() << "no line with " << needle << "; stderr: " << process->err();
            return json::object();
        }
        return json::parse(*line);
    }
};

TEST(ServerOperations, HelpAndVersion) {
    const test::ProcessResult help = test::run_process(server_program, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("usage: ravo-server", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--events-per-second"), std::string::npos);
    EXPECT_TRUE(help.err.empty());
    const test::ProcessResult version = test::run_process(server_program, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, std::string("ravo-server ") + RAVO_VERSION + "\n");
    // The client's command line stays pairs only.
    const test::ProcessResult client = test::run_process(client_program, {"--help"});
    EXPECT_EQ(client.exit_status, 1);
    EXPECT_EQ(client.err, "missing value\n");
}

// SIGTERM and SIGINT end with a "stopped" line; every line carries the UTC
// time right after the event name.
TEST(ServerOperations, SignalsEndWithAStoppedLine) {
    const std::regex timed(R"(^\{"event":"[a-z_]+","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"[,}])");
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        Server server({"--data", sample_data});
        const test::ProcessResult query =
            test::run_process(client_program, {"--port", server.port, "--query", "1"});
        EXPECT_EQ(query.exit_status, 0) << query.err;
        server.next("\"status\"");
        server.process->send_signal(signal_number);
        const test::ProcessResult result = server.process->wait(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        std::vector<std::string> lines = server.process->lines_seen();
        const std::vector<std::string> rest = test::split_lines(result.out);
        lines.insert(lines.end(), rest.begin(), rest.end());
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_search(line, timed)) << line;
        }
        const json stopped = json::parse(lines.back());
        EXPECT_EQ(stopped["event"], "stopped");
        EXPECT_EQ(stopped["reason"], "signal");
        EXPECT_EQ(stopped["players_served"], 0);
        EXPECT_GE(stopped["uptime_ms"].get<int>(), 0);
    }
}

// SIGHUP reloads the accounts; a broken file is reported with its line and
// the data in use stays.
TEST(ServerOperations, HangUpReloadsTheDataDirectory) {
    const test::ScratchDir scratch;
    std::filesystem::copy(sample_data, scratch.path(), std::filesystem::copy_options::recursive);
    Server server({"--data", scratch.path().string()});
    scratch.write("accounts", test::read_file(sample_data + "/accounts") + "newcomer open\n");
    server.process->send_signal(SIGHUP);
    const json reloaded = server.next("\"reloaded\"");
    EXPECT_EQ(reloaded["accounts"], 54);  // the 53 sample accounts (50 of them bots) and the newcomer
    EXPECT_EQ(reloaded["tokens"], 1);

    scratch.write("accounts", "newcomer open\nbroken\n");
    server.process->send_signal(SIGHUP);
    const json failed = server.next("\"reload_failed\"");
    EXPECT_EQ(failed["error"], scratch.file("accounts") + " line 2: expected NAME LOGIN");

    const test::ProcessResult session = test::run_process(
        client_program, {"--port", server.port, "--login", "newcomer", "--duration-ms", "300"});
    EXPECT_EQ(session.exit_status, 0) << session.err;
    EXPECT_NE(session.out.find(R"({"event":"login","request":0,"ok":true)"), std::string::npos) << session.out;
    server.process->send_signal(SIGTERM);
    EXPECT_EQ(server.process->wait(10s).exit_status, 0);
}

TEST(ServerOperations, StartUpErrorsAreReadable) {
    Server first({});
    const test::ProcessResult taken = test::run_process(server_program, {"--port", first.port});
    EXPECT_EQ(taken.exit_status, 1);
    EXPECT_EQ(taken.err, "cannot listen on 127.0.0.1:" + first.port + ": address already in use\n");

    const test::ScratchDir scratch;
    const test::Credential credential = test::make_credential();
    scratch.write("server.crt", credential.certificate_pem());
    {
        tls::BioPtr bio(BIO_new(BIO_s_mem()));
        char pass[] = "not-a-secret";
        ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio.get(), credential.key.get(), EVP_aes_256_cbc(), nullptr, 0,
                                                nullptr, pass),
                  1);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        scratch.write("server.key", std::string(data, static_cast<std::size_t>(size)));
    }
    const test::ProcessResult encrypted = test::run_process(
        server_program, {"--port", "0", "--tls-cert", scratch.file("server.crt"), "--tls-key", scratch.file("server.key")});
    EXPECT_EQ(encrypted.exit_status, 1);
    EXPECT_EQ(encrypted.err.rfind("TLS: the key " + scratch.file("server.key") + " is encrypted;", 0), 0u)
        << encrypted.err;
}

// Opens and closes a TCP connection to the server; false when the server
// did not take it within 3 s (a full accept queue costs one SYN
// retransmission, 1 s; a frozen server never answers).
bool connect_and_close(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Nobody reads the server's standard output (a pipe): about 130 KiB of
// lines, twice what the pipe holds, must not stop it from answering.
TEST(ServerOperations, UnreadOutputDoesNotFreezeTheServer) {
    Server server({"--data", sample_data, "--events-per-second", "100000"});
    const int port = std::stoi(server.port);
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    int connections = 0;
    while (connections < 1200 && std::chrono::steady_clock::now() < deadline && connect_and_close(port)) {
        if (++connections % 16 == 0) {
            std::this_thread::sleep_for(5ms);  // the listen queue holds 32: let it be taken
        }
    }
    EXPECT_EQ(connections, 1200);
    const test::ProcessResult query = test::run_process(
        client_program, {"--port", server.port, "--query", "1", "--timeout-ms", "3000"}, std::nullopt, 10s);
    EXPECT_EQ(query.exit_status, 0) << query.err;
    const test::ProcessResult ping = test::run_process(
        client_program, {"--port", server.port, "--login", "demo", "--duration-ms", "500", "--commands", "ping"}, std::nullopt, 10s);
    EXPECT_EQ(ping.exit_status, 0) << ping.err;
    EXPECT_NE(ping.out.find(R"("ok":true,"text":"{\"tick\":)"), std::string::npos) << ping.out;

    // Once read again, the output is whole lines in order, to the last one.
    server.process->send_signal(SIGTERM);
    const test::ProcessResult result = server.process->wait(10s);
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = test::split_lines(result.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(json::accept(line)) << line;
    }
    EXPECT_EQ(json::parse(lines.back())["event"], "stopped");
}

} // namespace
} // namespace ravo
