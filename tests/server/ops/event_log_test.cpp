#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/ops/event_log.hpp"

namespace ravo::server {
namespace {

std::int64_t fixed_wall_ms() {
    return 1797642123456;  // 2026-12-19T01:02:03.456Z
}

std::uint64_t fake_steady = 0;
std::uint64_t fake_steady_ms() {
    return fake_steady;
}

// A pipe that holds at most one page, so that a reader that does not read
// is felt at once.
struct SmallPipe {
    int read_fd = -1;
    std::FILE* write_end = nullptr;

    SmallPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        read_fd = fds[0];
        write_end = ::fdopen(fds[1], "w");
    }
    ~SmallPipe() {
        if (write_end != nullptr) {
            std::fclose(write_end);
        }
        ::close(read_fd);
    }

    // Everything the pipe holds now, as lines.
    std::vector<std::string> take_lines() {
        const int flags = ::fcntl(read_fd, F_GETFL);
        ::fcntl(read_fd, F_SETFL, flags | O_NONBLOCK);
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(read_fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::fcntl(read_fd, F_SETFL, flags);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
};

EventLogSettings test_settings() {
    EventLogSettings settings;
    settings.wall_ms = &fixed_wall_ms;
    settings.steady_ms = &fake_steady_ms;
    return settings;
}

TEST(EventLog, TimeFollowsTheEventName) {
    SmallPipe pipe;
    {
        EventLog log(pipe.write_end, test_settings());
        EventLine line("left");
        line.number("connection", 3).text("reason", "closed");
        log.write(line);
        EventLine bare("listening");
        log.write(bare);
    }
    EXPECT_EQ(pipe.take_lines(),
              (std::vector<std::string>{
                  R"({"event":"left","time":"2026-12-19T01:02:03.456Z","connection":3,"reason":"closed"})",
                  R"({"event":"listening","time":"2026-12-19T01:02:03.456Z"})"}));
}

// A peer's bytes that are not UTF-8 become U+FFFD: every line is strict JSON.
TEST(EventLog, IllFormedUtf8BecomesReplacementCharacters) {
    SmallPipe pipe;
    {
        EventLog log(pipe.write_end, test_settings());
        EventLine line("joined");
        line.text("profile", "caf\xE9 \xC3\xA9\t");
        log.write(line);
    }
    EXPECT_EQ(pipe.take_lines(),
              (std::vector<std::string>{R"({"event":"joined","time":"2026-12-19T01:02:03.456Z","profile":"caf)"
                                        "\xEF\xBF\xBD \xC3\xA9\\t\"}"}));
}

// A reader that stops reading neither blocks the writer nor loses count:
// lines beyond the buffer are dropped, and once output moves again one line
// tells how many.
TEST(EventLog, FullPipeDropsAndCountsInsteadOfBlocking) {
    SmallPipe pipe;
    EventLogSettings settings = test_settings();
    settings.buffer_bytes = 2048;
    EventLog log(pipe.write_end, settings);
    const int lines = 400;  // about 40 KiB: ten times pipe and buffer together
    for (int i = 0; i < lines; ++i) {
        EventLine line("joined");
        line.number("connection", static_cast<std::uint64_t>(i)).text("address", "127.0.0.1:40000");
        log.write(line);  // returns although nobody reads
    }
    const std::uint64_t dropped = log.dropped_lines();
    EXPECT_GT(dropped, 300u);
    EXPECT_GT(log.buffered_bytes(), 0u);

    std::vector<std::string> seen = pipe.take_lines();
    for (int round = 0; round < 20 && log.buffered_bytes() > 0; ++round) {
        log.flush();
        const std::vector<std::string> more = pipe.take_lines();
        seen.insert(seen.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(),
              R"({"event":"dropped_events","time":"2026-12-19T01:02:03.456Z","count":)" +
                  std::to_string(dropped) + "}");
    EXPECT_EQ(seen.size() - 1 + dropped, static_cast<std::size_t>(lines));
    // The lines kept are the first ones, in order and whole.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].rfind(R"({"event":"joined","time":)", 0), 0u) << seen[i];
        EXPECT_NE(seen[i].find(",\"connection\":" + std::to_string(i) + ","), std::string::npos) << seen[i];
    }

    EventLine after("left");
    log.write(after);
    const std::vector<std::string> tail = pipe.take_lines();
    ASSERT_EQ(tail.size(), 1u);  // the count is reported once
    EXPECT_EQ(tail[0].rfind(R"({"event":"left")", 0), 0u);
}

// The last line of a stopping server waits a little for a slow reader
// instead of being dropped with the lines before it.
TEST(EventLog, LastLineWaitsForASlowReader) {
    SmallPipe pipe;
    EventLogSettings settings = test_settings();
    settings.buffer_bytes = 2048;
    std::vector<std::string> seen;
    {
        EventLog log(pipe.write_end, settings);
        for (int i = 0; i < 200; ++i) {
            EventLine line("left");
            line.text("address", "127.0.0.1:40000");
            log.write(line);
        }
        ASSERT_GT(log.dropped_lines(), 0u);
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int round = 0; round < 100; ++round) {
                const std::vector<std::string> more = pipe.take_lines();
                seen.insert(seen.end(), more.begin(), more.end());
                if (!seen.empty() && seen.back().rfind(R"({"event":"stopped")", 0) == 0) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EventLine stopped("stopped");
        log.write_last(stopped);
        reader.join();
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), R"({"event":"stopped","time":"2026-12-19T01:02:03.456Z"})");
    EXPECT_EQ(seen[seen.size() - 2].rfind(R"({"event":"dropped_events")", 0), 0u);
}

const std::string fixed_time = R"("time":"2026-12-19T01:02:03.456Z")";

std::string suppressed_line(const std::string& counts) {
    return R"({"event":"suppressed_events",)" + fixed_time + "," + counts + "}";
}

// Every line a peer can cause counts against its address, whatever its
// kind; what was held back is told once, in the next second, by kind.
TEST(EventLog, APeersLinesAreLimitedPerAddressAndReportedOnceASecondByKind) {
    SmallPipe pipe;
    EventLogSettings settings = test_settings();
    settings.address_burst = 3;
    settings.address_per_second = 2;
    fake_steady = 10000;
    EventLog log(pipe.write_end, settings);
    const auto peer_line = [&](const char* event, const std::string& address, std::uint64_t id, EventKind kind) {
        EventLine line(event);
        line.number("connection", id);
        log.write(line, address, kind);
    };
    for (std::uint64_t id = 1; id <= 5; ++id) {
        peer_line("joined", "10.0.0.1", id, EventKind::connection);
    }
    peer_line("joined", "10.0.0.2", 6, EventKind::connection);  // another address has its own allowance
    peer_line("login", "10.0.0.1", 1, EventKind::login);        // a login counts like any other line
    EventLine own("reloaded");
    log.write(own);                                             // the server's own lines are not limited
    fake_steady += 499;
    peer_line("joined", "10.0.0.1", 7, EventKind::connection);  // not yet refilled
    fake_steady += 1;
    peer_line("joined", "10.0.0.1", 8, EventKind::connection);  // one line's worth after 500 ms at 2 per second
    log.flush();                                                // within the first second: no report yet
    EXPECT_EQ(pipe.take_lines(), (std::vector<std::string>{
                                     R"({"event":"joined",)" + fixed_time + R"(,"connection":1})",
                                     R"({"event":"joined",)" + fixed_time + R"(,"connection":2})",
                                     R"({"event":"joined",)" + fixed_time + R"(,"connection":3})",
                                     R"({"event":"joined",)" + fixed_time + R"(,"connection":6})",
                                     R"({"event":"reloaded",)" + fixed_time + "}",
                                     R"({"event":"joined",)" + fixed_time + R"(,"connection":8})",
                                 }));
    fake_steady += 500;
    log.flush();
    EXPECT_EQ(pipe.take_lines(),
              (std::vector<std::string>{suppressed_line(
                  R"("count":4,"connections":3,"logins":1,"commands":0,"queries":0,"failures":0)")}));
    // A second in which nothing was held back has no report.
    fake_steady += 1000;
    log.flush();
    EXPECT_TRUE(pipe.take_lines().empty());
    EXPECT_EQ(log.suppressed_lines(), 4u);
    // Full buckets are forgotten.
    fake_steady += 10000;
    log.flush();
    EXPECT_EQ(log.tracked_addresses(), 0u);
}

// Many addresses, each within its own allowance, are held to the ceiling of
// all peers' lines together; what is held back at the end is told before
// the last line.
TEST(EventLog, AllPeersTogetherAreHeldToTheCeiling) {
    SmallPipe pipe;
    EventLogSettings settings = test_settings();
    settings.lines_per_second = 5;
    fake_steady = 50000;
    EventLog log(pipe.write_end, settings);
    const auto fail_from = [&](int address) {
        EventLine line("rejected");
        line.number("reason", 2);
        log.write(line, "10.1.0." + std::to_string(address), EventKind::failure);
    };
    for (int a = 0; a < 12; ++a) {
        fail_from(a);
    }
    EXPECT_EQ(pipe.take_lines().size(), 5u);
    fake_steady += 1000;
    log.flush();
    EXPECT_EQ(pipe.take_lines(),
              (std::vector<std::string>{suppressed_line(
                  R"("count":7,"connections":0,"logins":0,"commands":0,"queries":0,"failures":7)")}));
    for (int a = 0; a < 6; ++a) {
        fail_from(a + 100);  // a second's worth again, and one more
    }
    EXPECT_EQ(pipe.take_lines().size(), 5u);
    EventLine stopped("stopped");
    log.write_last(stopped);
    EXPECT_EQ(pipe.take_lines(),
              (std::vector<std::string>{
                  suppressed_line(R"("count":1,"connections":0,"logins":0,"commands":0,"queries":0,"failures":1)"),
                  R"({"event":"stopped",)" + fixed_time + "}",
              }));
}

TEST(EventLog, GoneReaderFailsQuietly) {
    SmallPipe pipe;
    EventLog log(pipe.write_end, test_settings());
    ::close(pipe.read_fd);
    pipe.read_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);  // as the programs do: a gone reader is EPIPE
    EventLine line("left");
    log.write(line);
    EventLine again("left");
    log.write(again);
    EXPECT_EQ(log.buffered_bytes(), 0u);
}

} // namespace
} // namespace ravo::server
