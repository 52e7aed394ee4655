// ravo-server under a crowd of idle connections from many loopback
// addresses (127.0.1.x and 127.0.2.x; Linux routes all of 127/8 to the
// loopback device), each opened again as soon as the server closes it: real
// ravo-client joins from 127.0.0.1 still get in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A connection to 127.0.0.1:port from `from`; -1 when it fails.
int connect_from(const std::string& from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `addresses` connections, one per address, that never send anything and
// are opened again as soon as the server closes them, for at most 60 s.
class Crowd {
public:
    Crowd(int port, int addresses) : fds_(static_cast<std::size_t>(addresses), -1) {
        for (int i = 0; i < addresses; ++i) {
            hosts_.push_back("127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200));
        }
        thread_ = std::thread([this, port] { churn(port); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    std::uint64_t opened() const { return opened_.load(); }

private:
    void churn(int port) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        char sink[512];
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            for (std::size_t i = 0; i < fds_.size() && !stop_; ++i) {
                int& fd = fds_[i];
                if (fd >= 0) {
                    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd < 0) {
                    fd = connect_from(hosts_[i], port);
                    if (fd >= 0) {
                        ++opened_;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::vector<int> fds_;
    std::vector<std::string> hosts_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> opened_{0};
    std::thread thread_;
};

TEST(ServerCrowd, IdleConnectionsFromManyAddressesCannotKeepAClientOut) {
    test::BackgroundProcess server(RAVO_BIN_DIR "/ravo-server", {"--port", "0"});
    const auto listening = server.read_line(5s);
    ASSERT_TRUE(listening.has_value()) << server.err();
    const int port = json::parse(*listening)["port"].get<int>();
    {
        // More addresses than the server holds connections that have not
        // joined (256), and than it turns away with a word (64) on top.
        Crowd crowd(port, 400);
        for (int i = 0; i < 200 && crowd.opened() < 400; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(crowd.opened(), 400u);
        for (int join = 0; join < 5; ++join) {
            SCOPED_TRACE(join);
            const test::ProcessResult client = test::run_process(
                RAVO_BIN_DIR "/ravo-client", {"--port", std::to_string(port), "--duration-ms", "100"}, std::nullopt,
                20s);
            EXPECT_EQ(client.exit_status, 0) << client.err;
            const std::vector<json> events = test::parse_events(client.out);
            EXPECT_FALSE(test::events_named(events, "active").empty());
        }
        EXPECT_GT(crowd.opened(), 400u);  // the crowd was displaced and came back
    }
    server.send_signal(SIGTERM);
    const test::ProcessResult result = server.wait(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

} // namespace
} // namespace ravo
