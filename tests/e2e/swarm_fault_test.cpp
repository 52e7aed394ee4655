// ravo-swarm against a server that refuses, drops or stalls some sessions:
// the others go on undisturbed and every failure is counted by its text.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/swarm_summary.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string swarm = test::swarm_program();
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";

enum class Fault { none, drop_at_once, drop_after_join, stall };

int listen_loopback(int& port, int backlog = 64) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot reach the server");
    }
    return fd;
}

// A TCP relay in front of a real server that treats the n-th connection by
// faults[n % faults.size()]: relay it, close it at once, close it 400 ms
// after it was accepted (the session has joined by then), or hold it open
// without ever reading or answering.
class FaultProxy {
public:
    FaultProxy(int upstream_port, std::vector<Fault> faults)
        : upstream_port_(upstream_port), faults_(std::move(faults)) {
        listener_ = listen_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FaultProxy() {
        stopping_ = true;
        thread_.join();
        for (const Link& link : links_) {
            ::close(link.client);
            if (link.server >= 0) ::close(link.server);
        }
        ::close(listener_);
    }
    std::string port() const { return std::to_string(port_); }

private:
    struct Link {
        int client = -1;
        int server = -1;  // -1: stalled, nothing relayed
        Clock::time_point close_at = Clock::time_point::max();
    };

    void serve() {
        const auto stop_bound = Clock::now() + 60s;
        char buffer[16384];
        while (!stopping_ && Clock::now() < stop_bound) {
            std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
            for (const Link& link : links_) {
                if (link.server >= 0) {
                    watched.push_back({link.client, POLLIN, 0});
                    watched.push_back({link.server, POLLIN, 0});
                }
            }
            ::poll(watched.data(), watched.size(), 10);
            if ((watched[0].revents & POLLIN) != 0) accept_one();
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (watched[i].revents == 0) continue;
                Link* link = find(watched[i].fd);
                if (link == nullptr || link->server < 0) continue;
                const int from = watched[i].fd;
                const int to = from == link->client ? link->server : link->client;
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                if (got <= 0 || ::write(to, buffer, static_cast<std::size_t>(got)) != got) {
                    cut(*link);
                }
            }
            for (Link& link : links_) {
                if (link.server >= 0 && Clock::now() >= link.close_at) cut(link);
            }
        }
    }

    void accept_one() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const Fault fault = faults_[accepted_++ % faults_.size()];
        if (fault == Fault::drop_at_once) {
            ::close(client);
            return;
        }
        Link link;
        link.client = client;
        if (fault != Fault::stall) link.server = connect_loopback(upstream_port_);
        if (fault == Fault::drop_after_join) link.close_at = Clock::now() + 400ms;
        links_.push_back(link);
    }

    Link* find(int fd) {
        for (Link& link : links_) {
            if (link.client == fd || link.server == fd) return &link;
        }
        return nullptr;
    }

    // Closes both sides; the slot stays, stalled-looking, until the end.
    static void cut(Link& link) {
        ::shutdown(link.client, SHUT_RDWR);
        ::close(link.server);
        link.server = -1;
    }

    int upstream_port_;
    std::vector<Fault> faults_;
    int listener_ = -1;
    int port_ = 0;
    std::size_t accepted_ = 0;
    std::vector<Link> links_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(SwarmFaultTest, DroppedAndStalledSessionsFailAloneAndAreCountedByTheirText) {
    test::ScratchDir scratch;
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl",
                               {"--data", std::string(RAVO_SOURCE_DIR) + "/examples/data",
                                "--players-per-address", "16"});  // all 16 come from the proxy's address
    FaultProxy proxy(std::stoi(server.port()),
                     {Fault::none, Fault::drop_at_once, Fault::none, Fault::stall, Fault::none,
                      Fault::drop_after_join, Fault::none, Fault::none});
    const auto started = Clock::now();
    const auto result = test::run_process(
        swarm,
        {"--port", proxy.port(), "--sessions", "16", "--login-prefix", "bot-", "--duration-ms",
         "1500", "--max-failed-sessions", "6", "--max-join-ms-p95", "2000", "--ramp-per-second",
         "100"},
        std::nullopt, 40s);
    ASSERT_EQ(result.exit_status, 0) << result.err << result.out;
    const json summary = test::summary_of(result.out);
    EXPECT_EQ(summary["ended"], 10) << summary;
    EXPECT_EQ(summary["failed"], 6) << summary;
    // Closed by the server, whether before or after the join, or silent for
    // the 5000 ms limit: the client's one message for all three.
    EXPECT_EQ(summary["failures"], json({{"connection closed or timed out", 6}}));
    // The stalled sessions waited their 5 s in parallel with the others.
    EXPECT_LT(Clock::now() - started, 15s);
    EXPECT_EQ(summary["passed"], true);
}

TEST(SwarmFaultTest, RefusedConnectionsBreachTheFailureThreshold) {
    int port = 0;
    const int listener = listen_loopback(port);
    ::close(listener);  // nothing listens there now
    const auto result = test::run_process(
        swarm, {"--port", std::to_string(port), "--sessions", "5", "--max-failed-sessions", "2"});
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const json summary = test::summary_of(result.out);
    EXPECT_EQ(summary["failed"], 5);
    EXPECT_EQ(summary["failures"], json({{"socket error 111", 5}}));
    EXPECT_EQ(summary["thresholds"],
              json::parse(R"([{"name":"min_joined_sessions","limit":1,"value":0,"held":false},)"
                          R"({"name":"max_failed_sessions","limit":2,"value":5,"held":false},)"
                          R"({"name":"max_failed_checks","limit":0,"value":0,"held":true}])"));
    EXPECT_EQ(summary["passed"], false);
    EXPECT_EQ(summary["verdict"], "failed: no session joined");
    EXPECT_EQ(result.err,
              "threshold breached: min_joined_sessions (limit 1, value 0)\n"
              "threshold breached: max_failed_sessions (limit 2, value 5)\n");
}

// Stages against a port nothing listens on: every connect is refused at
// once, and each slot starts again only after a back-off that doubles from
// 100 ms (drawn between half of it and all of it), not at every pass. In
// 3 s a slot can start at most 6 times (its rests add up to at least
// 50 + 100 + 200 + 400 + 800 + 1600 ms), and it still starts again and
// again, as the stages want it running; every start is counted.
TEST(SwarmFaultTest, RefusedRestartsBackOff) {
    int port = 0;
    const int listener = listen_loopback(port);
    ::close(listener);
    constexpr int slots = 40;
    const auto result = test::run_process(
        swarm, {"--port", std::to_string(port), "--stages", "2s:40,1s:40", "--max-failed-sessions", "100%"},
        std::nullopt, 30s);
    EXPECT_EQ(result.exit_status, 1) << result.err;  // no session joined
    const json summary = test::summary_of(result.out);
    const int started = summary["started"];
    EXPECT_LE(started, slots * 6) << summary;
    EXPECT_GE(started, slots * 2) << summary;
    EXPECT_EQ(summary["joined"], 0);
    EXPECT_EQ(summary["failed"], started);
    EXPECT_EQ(summary["failures"], json({{"socket error 111", started}}));
}

// A listener that never accepts, with a backlog of one: the connects beyond
// it get no answer. Each such session fails alone at its connect limit, the
// rest at the silence limit, and the test ends by then with its summary.
TEST(SwarmFaultTest, ConnectsWithoutAnswerFailAtTheirLimit) {
    int port = 0;
    const int listener = listen_loopback(port, 1);
    const auto started = Clock::now();
    const auto result = test::run_process(
        swarm, {"--port", std::to_string(port), "--sessions", "10", "--connect-timeout-ms", "800",
                "--duration-ms", "300"},
        std::nullopt, 30s);
    const auto took = Clock::now() - started;
    ::close(listener);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const json summary = test::summary_of(result.out);
    EXPECT_EQ(summary["failed"], 10);
    EXPECT_GE(summary["failures"].value("connect timed out", 0), 1) << summary;
    EXPECT_EQ(summary["failures"].value("connect timed out", 0) +
                  summary["failures"].value("connection closed or timed out", 0),
              10)
        << summary;
    EXPECT_EQ(summary["verdict"], "failed: no session joined");
    EXPECT_LT(took, 12s);
}

// Stopped while its sessions are still connecting: every started session is
// a failed one, the run fails and the summary is written at once.
TEST(SwarmFaultTest, StoppedWhileConnectingFailsEveryStartedSession) {
    int port = 0;
    const int listener = listen_loopback(port, 1);
    test::BackgroundProcess run(swarm, {"--port", std::to_string(port), "--sessions", "20",
                                        "--connect-timeout-ms", "60000",
                                        "--max-failed-sessions", "0"});
    ASSERT_TRUE(run.wait_for_line("\"event\":\"progress\"", 5s).has_value()) << run.err();
    const auto signalled = Clock::now();
    run.send_signal(SIGTERM);
    const auto result = run.wait(20s);
    const auto took = Clock::now() - signalled;
    ::close(listener);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_LT(took, 5s);
    const json summary = test::summary_of(result.out);
    EXPECT_EQ(summary["joined"], 0);
    EXPECT_EQ(summary["failed"], summary["started"]) << summary;
    EXPECT_EQ(summary["failures"], json({{"not joined: signal", 20}})) << summary;
    EXPECT_EQ(summary["passed"], false);
}

TEST(SwarmFaultTest, TooFewFileDescriptorsAreFoundAtStart) {
    // A hard limit too low for the sessions: refused before anything starts.
    const auto refused = test::run_process(
        "/bin/sh", {"-c", "ulimit -n 48 && exec \"$0\" --sessions 100 --port 9", swarm});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "too few file descriptors: 100 sessions need 165, the hard limit is 48 (raise it, "
              "for example with ulimit -Hn, or run fewer sessions per process with --segment)\n");

    // Only the soft limit too low: raised to what the sessions need.
    int port = 0;
    ::close(listen_loopback(port));
    const auto raised = test::run_process(
        "/bin/sh", {"-c", "ulimit -Sn 48 && exec \"$0\" --sessions 100 --port " +
                              std::to_string(port) + " --ramp-per-second 100000",
                    swarm});
    // Every session failed to connect: the test ran, and failed.
    EXPECT_EQ(raised.exit_status, 1) << raised.err;
    EXPECT_EQ(test::summary_of(raised.out)["failures"], json({{"socket error 111", 100}}));
}

} // namespace
} // namespace ravo
