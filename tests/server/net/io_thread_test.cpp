// An I/O thread on its own, through epoll and through io_uring: records cut
// out of input that comes in pieces (part of it read before the hand-over),
// a peer's faults told as today, output queued before the hand-over and
// written after it, queued output that keeps the tick's bytes it pointed
// at once released, and a connection dropped with output still
// queued (or being sent) while the thread goes on serving another.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/net/io_thread.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/net/uring/uring_probe.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The events told so far, kept as text.
struct Told {
    struct Event {
        IoEvent::Kind kind;
        std::uint64_t id;
        std::string text;
    };
    std::vector<Event> events;

    void take(IoThread& thread) {
        IoEvents batch;
        thread.take(batch);
        for (const IoEvent& event : batch.events) {
            events.push_back(Event{event.kind, event.id, std::string(batch.text(event))});
        }
    }
    std::vector<std::string> of_kind(IoEvent::Kind kind) const {
        std::vector<std::string> texts;
        for (const Event& event : events) {
            if (event.kind == kind) {
                texts.push_back(event.text);
            }
        }
        return texts;
    }
    bool has(IoEvent::Kind kind) const {
        for (const Event& event : events) {
            if (event.kind == kind) {
                return true;
            }
        }
        return false;
    }
};

// Takes the thread's events (at most 5 s, about once per millisecond) until
// `done()` holds; returns whether it did.
bool take_until(IoThread& thread, Told& told, const std::function<bool()>& done) {
    const auto until = Clock::now() + 5s;
    for (int i = 0; i < 5000 && Clock::now() < until; ++i) {
        told.take(thread);
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

int fd_of(net::Connection& connection) {
    return dynamic_cast<net::TcpConnection&>(connection).native_handle();
}

void send_raw(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads from `fd` (at most 5 s) until `count` bytes came or the stream ended.
std::string read_raw(int fd, std::size_t count) {
    std::string bytes;
    const auto until = Clock::now() + 5s;
    char chunk[65536];
    for (int i = 0; i < 100000 && bytes.size() < count && Clock::now() < until; ++i) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Whether the peer of `fd` closed (at most 5 s), whatever it sent before.
bool sees_close(int fd) {
    const auto until = Clock::now() + 5s;
    char chunk[65536];
    for (int i = 0; i < 100000 && Clock::now() < until; ++i) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (n < 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return false;
}


class IoThreadTest : public ::testing::TestWithParam<IoLoop> {
protected:
    void SetUp() override {
        if (GetParam() == IoLoop::uring) {
            if (const std::string refusal = net::uring_refusal(); !refusal.empty()) {
                GTEST_SKIP() << "io_uring is refused here: " << refusal;
            }
        }
        thread_ = std::make_unique<IoThread>(GetParam());
    }

    // A pair on 127.0.0.1 whose server side the thread adopts as `id`;
    // the client side is read and written raw.
    std::unique_ptr<test::LoopbackPair> adopt(std::uint64_t id, const std::function<void(test::LoopbackPair&)>& before = {}) {
        auto pair = test::make_loopback_pair();
        if (before) {
            before(*pair);
        }
        const int fd = fd_of(*pair->server_connection);
        thread_->adopt(id, fd, std::move(pair->server_connection), 65536);
        thread_->post();
        return pair;
    }

    void check_loop() {
        // A release acknowledged shows the loop has started.
        thread_->release();
        thread_->post();
        thread_->wait_released();
        EXPECT_EQ(thread_->through_uring(), GetParam() == IoLoop::uring);
    }

    std::unique_ptr<IoThread> thread_;
};

TEST_P(IoThreadTest, RecordsAreCutFromPiecesAndFromTheFrameBeganBeforeTheHandOver) {
    const std::string first = test::raw_frame("first");
    const std::string second = test::raw_frame(std::string(3000, 's'));
    const std::string third = test::raw_frame("third");
    auto pair = adopt(7, [&](test::LoopbackPair& p) {
        // The connection reads the first record and part of the second
        // before the thread takes it over.
        send_raw(fd_of(*p.client_connection), first + second.substr(0, 6));
        const auto until = Clock::now() + 5s;
        std::size_t got = 0;
        for (int i = 0; i < 5000 && got == 0 && Clock::now() < until; ++i) {
            got = p.server_connection->receive_views().size();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(got, 1u);
    });
    check_loop();
    const int client = fd_of(*pair->client_connection);
    send_raw(client, second.substr(6, 1000));
    std::this_thread::sleep_for(20ms);
    send_raw(client, second.substr(1006) + third.substr(0, 2));
    std::this_thread::sleep_for(20ms);
    send_raw(client, third.substr(2));
    Told told;
    ASSERT_TRUE(take_until(*thread_, told, [&] { return told.of_kind(IoEvent::Kind::record).size() == 2; }));
    EXPECT_EQ(told.of_kind(IoEvent::Kind::record), (std::vector<std::string>{std::string(3000, 's'), "third"}));
    ::shutdown(client, SHUT_WR);
    ASSERT_TRUE(take_until(*thread_, told, [&] { return told.has(IoEvent::Kind::closed); }));
    EXPECT_EQ(told.events.back().id, 7u);
    EXPECT_FALSE(told.has(IoEvent::Kind::protocol_error));
}

struct Fault {
    const char* name;
    std::string bytes;  // sent, then the client's side closes
    const char* told;   // the protocol error's message
};

TEST_P(IoThreadTest, APeersFaultsAreToldAsTheConnectionTellsThem) {
    const std::string zero_length("\0\0\0\0", 4);
    const Fault faults[] = {
        {"a frame of no payload", test::raw_frame("ok") + zero_length, "invalid frame length"},
        {"a frame above the limit", std::string("\xff\xff\xff\x00", 4) + "x", "invalid frame length"},
        {"a frame cut by the close", test::raw_frame("ok") + test::raw_frame("cut").substr(0, 5), "partial frame on close"},
    };
    std::uint64_t id = 1;
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        auto pair = adopt(id);
        const int client = fd_of(*pair->client_connection);
        send_raw(client, fault.bytes);
        ::shutdown(client, SHUT_WR);
        Told told;
        ASSERT_TRUE(take_until(*thread_, told, [&] { return told.has(IoEvent::Kind::protocol_error); }));
        EXPECT_EQ(told.of_kind(IoEvent::Kind::protocol_error).front(), fault.told);
        // The close after the fault is not told (the session ended with it).
        std::this_thread::sleep_for(30ms);
        told.take(*thread_);
        EXPECT_FALSE(told.has(IoEvent::Kind::closed));
        thread_->drop(id);
        thread_->post();
        ++id;
    }
}

// Many records sharing a tick's bytes, to a peer that reads nothing at
// first: the socket takes part of them, the rest stays queued (or is being
// sent) when the release comes; the tick's bytes are then written over, as
// the next tick does, and the peer still reads what was sent.
TEST_P(IoThreadTest, QueuedOutputKeepsTheTicksBytesOnceReleased) {
    auto pair = adopt(3, [](test::LoopbackPair& p) {
        const int small = 4096;
        ::setsockopt(fd_of(*p.server_connection), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fd_of(*p.client_connection), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    });
    std::string tick(200 * 1000, '\0');
    for (std::size_t i = 0; i < tick.size(); ++i) {
        tick[i] = static_cast<char>('a' + i % 26);
    }
    std::vector<OutgoingRecord> records;
    std::string expected;
    for (std::size_t i = 0; i < 200; ++i) {
        OutgoingRecord record;
        record.payload = "head" + std::to_string(i);
        record.shared = std::string_view(tick).substr(i * 1000, 1000);
        expected += test::raw_frame(record.payload + std::string(record.shared));
        records.push_back(std::move(record));
    }
    thread_->send(3, records);
    thread_->release();
    thread_->post();
    thread_->wait_released();
    tick.assign(tick.size(), 'Z');
    Told told;
    told.take(*thread_);
    EXPECT_EQ(read_raw(fd_of(*pair->client_connection), expected.size()), expected);
    ASSERT_TRUE(take_until(*thread_, told, [&] { return told.has(IoEvent::Kind::drained); }));
    EXPECT_FALSE(told.has(IoEvent::Kind::flush_error));
    EXPECT_FALSE(told.has(IoEvent::Kind::send_error));
}

// A connection handed over with frames still queued, the first of them
// partly written: the thread writes the rest, then what it is given.
TEST_P(IoThreadTest, OutputQueuedBeforeTheHandOverGoesFirst) {
    std::string expected;
    auto pair = adopt(5, [&expected](test::LoopbackPair& p) {
        const int small = 4096;
        ::setsockopt(fd_of(*p.server_connection), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fd_of(*p.client_connection), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        for (int i = 0; i < 100; ++i) {
            std::string payload = "before" + std::to_string(i) + std::string(1500, static_cast<char>('a' + i % 26));
            expected += test::raw_frame(payload);
            p.server_connection->send(std::move(payload));
        }
        p.server_connection->flush();
        ASSERT_FALSE(p.server_connection->drained());
    });
    std::vector<OutgoingRecord> records(1);
    records[0].payload = "after";
    expected += test::raw_frame("after");
    thread_->send(5, records);
    thread_->post();
    EXPECT_EQ(read_raw(fd_of(*pair->client_connection), expected.size()), expected);
    Told told;
    ASSERT_TRUE(take_until(*thread_, told, [&] { return told.has(IoEvent::Kind::drained); }));
    EXPECT_FALSE(told.has(IoEvent::Kind::flush_error));
}

// A connection dropped with output queued and sends under way goes without
// harm to the next one, whose records arrive whole.
TEST_P(IoThreadTest, AConnectionDroppedWithOutputUnderWayLeavesTheOthersServed) {
    auto slow = adopt(1, [](test::LoopbackPair& p) {
        const int small = 4096;
        ::setsockopt(fd_of(*p.server_connection), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fd_of(*p.client_connection), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    });
    auto other = adopt(2);
    const std::string tick(100 * 1000, 't');
    std::vector<OutgoingRecord> records;
    for (std::size_t i = 0; i < 100; ++i) {
        OutgoingRecord record;
        record.payload = "slow";
        record.shared = std::string_view(tick).substr(i * 1000, 1000);
        records.push_back(std::move(record));
    }
    thread_->send(1, records);
    thread_->post();
    std::this_thread::sleep_for(10ms);
    thread_->drop(1);
    std::vector<OutgoingRecord> answer(1);
    answer[0].payload = "still here";
    thread_->send(2, answer);
    thread_->release();
    thread_->post();
    thread_->wait_released();
    EXPECT_TRUE(sees_close(fd_of(*slow->client_connection)));
    const std::string expected = test::raw_frame("still here");
    EXPECT_EQ(read_raw(fd_of(*other->client_connection), expected.size()), expected);
    thread_->stop();
}

INSTANTIATE_TEST_SUITE_P(Loops, IoThreadTest, ::testing::Values(IoLoop::epoll, IoLoop::uring),
                         [](const ::testing::TestParamInfo<IoLoop>& info) {
                             return std::string(info.param == IoLoop::uring ? "uring" : "epoll");
                         });

} // namespace
} // namespace ravo::server
