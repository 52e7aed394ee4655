// Admission of connections that have not joined, against a Server running
// in this process on 127.0.0.1 with small limits: a cap per address, slots
// kept for addresses that hold none, a newcomer taking the place of the
// oldest connection that has sent nothing, and a Reject 2 to a connection
// beyond them instead of a silent close.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "server/ops/event_log.hpp"
#include "shared/protocol/message/reject_reason.hpp"
#include "server/server.hpp"
#include "tests/server/server_thread.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/raw_peer.hpp"

namespace ravo::server {
namespace {

using namespace std::chrono_literals;

// A Server with the test's limits and 50 ticks per second.
test::ServerThread server_with(const ConnectionLimits& limits) {
    ServerOptions options;
    options.tick_rate = 50;
    return test::ServerThread(options, limits);
}

// A connection to the server from the loopback address `from` (127.x.y.z).
test::RawPeer connect_from(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    test::RawPeer peer(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        throw std::runtime_error("connect failed");
    }
    return peer;
}

std::string hello_frame() {
    return test::raw_frame(encode_record(test::make_hello(capability_bit(Capability::Marker))));
}

// The first record the server sends, within `limit`; type 0 when none came.
Message first_record(test::RawPeer& peer, std::chrono::milliseconds limit = 2000ms) {
    const std::string prefix = peer.read_bytes(4, limit);
    if (prefix.size() < 4) {
        return Message{};
    }
    const std::size_t length = static_cast<unsigned char>(prefix[0]) | static_cast<unsigned char>(prefix[1]) << 8;
    return decode_record(peer.read_bytes(length, limit));
}

ConnectionLimits small_limits() {
    ConnectionLimits limits;
    limits.first_record_ms = 20000;  // idle connections stay for the whole test
    limits.unjoined = 6;
    limits.unjoined_per_address = 3;
    limits.unjoined_reserved = 2;
    limits.turned_away = 8;
    return limits;
}

void expect_server_full(test::RawPeer& peer) {
    const Message reject = first_record(peer);
    EXPECT_EQ(reject.type, message_type_id(MessageType::Reject));
    EXPECT_EQ(reject.reason, reject_reason_id(RejectReason::ServerFull));
    EXPECT_EQ(reject.compatibility, "too many connections");
}

void expect_welcome(test::RawPeer& peer) {
    peer.send_bytes(hello_frame());
    EXPECT_EQ(first_record(peer).type, message_type_id(MessageType::Welcome));
}

TEST(ServerAdmission, IdleConnectionsFromOneAddressCannotTakeEveryoneElsesSlots) {
    test::ServerThread server = server_with(small_limits());
    std::vector<test::RawPeer> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect_from("127.0.0.2", server.port()));
    }
    test::RawPeer fourth = connect_from("127.0.0.2", server.port());
    expect_server_full(fourth);
    test::RawPeer other = connect_from("127.0.0.3", server.port());
    expect_welcome(other);
}

TEST(ServerAdmission, TheLastSlotsGoToAddressesThatHoldNone) {
    test::ServerThread server = server_with(small_limits());
    std::vector<test::RawPeer> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect_from("127.0.0.2", server.port()));
    }
    idle.push_back(connect_from("127.0.0.3", server.port()));  // 4 of 6: the reserve begins
    test::RawPeer second_from_3 = connect_from("127.0.0.3", server.port());
    expect_server_full(second_from_3);
    test::RawPeer newcomer = connect_from("127.0.0.4", server.port());
    expect_welcome(newcomer);
}

// Six addresses each hold a connection that has sent nothing: a seventh
// address still gets in, and the oldest of the six is told and closed.
TEST(ServerAdmission, ANewcomerTakesThePlaceOfTheOldestConnectionThatSentNothing) {
    test::ServerThread server = server_with(small_limits());
    std::vector<test::RawPeer> idle;
    const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    for (const char* address : addresses) {
        idle.push_back(connect_from(address, server.port()));
        std::this_thread::sleep_for(5ms);  // accepted in this order
    }
    test::RawPeer late = connect_from("127.0.0.8", server.port());
    expect_welcome(late);
    expect_server_full(idle.front());
    // Told, then closed in order once its first record came, not reset.
    idle.front().send_bytes(hello_frame());
    EXPECT_EQ(idle.front().read_bytes(1, 2000ms), "");
    // The others keep their places.
    idle[1].send_bytes(hello_frame());
    EXPECT_EQ(first_record(idle[1]).type, message_type_id(MessageType::Welcome));
}

// Connections that have all sent their Hello are not displaced: a full
// server then answers a newcomer with a Reject 2 instead of closing it
// without a word.
TEST(ServerAdmission, AFullServerAnswersWithRejectTwoInsteadOfClosingSilently) {
    test::ServerThread server = server_with(small_limits());
    std::vector<test::RawPeer> joining;
    const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    for (const char* address : addresses) {
        joining.push_back(connect_from(address, server.port()));
        expect_welcome(joining.back());  // and no Join: not a player yet
    }
    test::RawPeer late = connect_from("127.0.0.8", server.port());
    late.send_bytes(hello_frame());
    expect_server_full(late);
    // The Reject is followed by an orderly close, not a reset.
    EXPECT_EQ(late.read_bytes(1, 2000ms), "");
}

// With nobody to be told, a connection beyond its address's places is
// refused as it is accepted: reset at once (it leaves no TIME_WAIT on the
// server) instead of a Reject and an orderly close; other addresses still
// get in.
TEST(ServerAdmission, AConnectionRefusedForItsAddressIsResetAtOnce) {
    ConnectionLimits limits = small_limits();
    limits.turned_away = 0;
    test::ServerThread server = server_with(limits);
    std::vector<test::RawPeer> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect_from("127.0.0.2", server.port()));
    }
    test::RawPeer refused = connect_from("127.0.0.2", server.port());
    pollfd entry{refused.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(refused.fd(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    test::RawPeer other = connect_from("127.0.0.3", server.port());
    expect_welcome(other);
    idle.front().send_bytes(hello_frame());  // the places held are untouched
    EXPECT_EQ(first_record(idle.front()).type, message_type_id(MessageType::Welcome));
}

// A connection that has sent nothing valid may not make the server hold a
// frame of 64 KiB: the first frame is bounded by what a Hello can need.
TEST(ServerAdmission, AFirstFrameLongerThanAHelloNeedsIsRefusedAtOnce) {
    test::ServerThread server = server_with(small_limits());
    test::RawPeer peer = connect_from("127.0.0.2", server.port());
    peer.send_bytes(test::le32(65535) + std::string(100, 'x'));
    const Message reject = first_record(peer, 1000ms);
    EXPECT_EQ(reject.type, message_type_id(MessageType::Reject));
    EXPECT_EQ(reject.reason, reject_reason_id(RejectReason::ProtocolViolation));
    EXPECT_EQ(reject.compatibility, "invalid frame length");
}

} // namespace
} // namespace ravo::server
