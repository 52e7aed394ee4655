// Input that the TLS layer has already decrypted, above a socket that has
// nothing more to read, is taken by the server without waiting for the
// socket to become readable again. A connection reads at most 64 times
// 4 KiB per turn; a client that writes 63 small TLS records and one larger
// one in a single TCP segment, and then waits, leaves the end of the last
// record decrypted inside the library while the socket stays quiet. Against
// a Server of this process on 127.0.0.1 with TLS and gameplay.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/ops/connection_limits.hpp"
#include "server/server_options.hpp"
#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "tests/server/server_thread.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TLS 1.3 client on a blocking socket, speaking records with OpenSSL
// directly, so that the test decides how its writes become TLS records and
// TCP segments.
class TlsClient {
public:
    explicit TlsClient(int port) : peer_(test::RawPeer::connect(port)) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION) != 1) {
            throw std::runtime_error("client context");
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        timeval limit{3, 0};  // a handshake that stalls fails instead of hanging
        ::setsockopt(peer_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, peer_.fd()) != 1 || SSL_connect(ssl_) != 1) {
            throw std::runtime_error("TLS handshake with the server failed");
        }
    }
    ~TlsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    void send(const Message& message) { write(test::raw_frame(encode_record(message))); }

    // Every piece of `records` as a TLS record of its own, all of them
    // handed to the socket in one write (one segment on the loopback).
    void send_in_one_segment(const std::vector<std::string>& records) {
        BIO* socket_bio = SSL_get_rbio(ssl_);
        BIO_up_ref(socket_bio);
        BIO* memory = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl_, memory);
        for (const std::string& record : records) {
            write(record);
        }
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(memory, &bytes);
        const std::string segment(bytes, static_cast<std::size_t>(size));
        SSL_set0_wbio(ssl_, socket_bio);
        peer_.send_bytes(segment);
    }

    // The next record, waiting at most until `until`; false when none came.
    bool receive(Message& message, Clock::time_point until) {
        for (int turn = 0; turn < 100000; ++turn) {
            if (buffer_.size() >= 4) {
                std::size_t length = 0;
                for (int b = 3; b >= 0; --b) {
                    length = length << 8 | static_cast<unsigned char>(buffer_[static_cast<std::size_t>(b)]);
                }
                if (buffer_.size() >= 4 + length) {
                    message = decode_record(buffer_.substr(4, length));
                    buffer_.erase(0, 4 + length);
                    return true;
                }
            }
            if (Clock::now() >= until) {
                return false;
            }
            if (SSL_pending(ssl_) == 0) {
                pollfd ready{peer_.fd(), POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) {
                    continue;
                }
            }
            char chunk[16384];
            const int got = SSL_read(ssl_, chunk, sizeof chunk);
            if (got <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return false;
    }

    // The first record of `type`, skipping others; false when none came
    // within `limit`.
    bool wait_for(MessageType type, Message& message, std::chrono::milliseconds limit = 3000ms) {
        const auto until = Clock::now() + limit;
        while (receive(message, until)) {
            if (message.type == message_type_id(type)) {
                return true;
            }
        }
        return false;
    }

private:
    void write(const std::string& bytes) {
        if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
            throw std::runtime_error("TLS write failed");
        }
    }

    test::RawPeer peer_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

Message command(std::uint64_t session, std::uint64_t request, std::string text) {
    Message m;
    m.type = message_type_id(MessageType::Command);
    m.session = session;
    m.request = request;
    m.text = std::move(text);
    return m;
}

// Hello, Welcome, Join, the baseline, BaselineAck, SessionActive: the
// session id of the active session.
std::uint64_t join(TlsClient& client) {
    client.send(test::make_hello(capability_bits({Capability::Marker, Capability::Gameplay})));
    Message welcome;
    if (!client.wait_for(MessageType::Welcome, welcome)) {
        throw std::runtime_error("no Welcome");
    }
    Message join;
    join.type = message_type_id(MessageType::Join);
    join.session = welcome.session;
    client.send(join);
    Message end;
    if (!client.wait_for(MessageType::BaselineEnd, end)) {
        throw std::runtime_error("no BaselineEnd");
    }
    Message ack;
    ack.type = message_type_id(MessageType::BaselineAck);
    ack.session = welcome.session;
    ack.tick = end.tick;
    client.send(ack);
    Message active;
    if (!client.wait_for(MessageType::SessionActive, active)) {
        throw std::runtime_error("no SessionActive");
    }
    return welcome.session;
}

TEST(ServerTlsInput, RecordsDecryptedAboveAQuietSocketAreAnswered) {
    const test::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    dir.write("data/accounts", "demo open\n");
    ServerOptions options;
    options.data_dir = dir.file("data");
    options.transport.key_dir = dir.file("keys");
    const test::ServerThread server(options, ConnectionLimits{});
    TlsClient client(server.port());
    const std::uint64_t session = join(client);

    // 63 records of one `ping` each, then one record of about 6 KB: six
    // commands of 1000 bytes (unknown, answered with a failure) and a last
    // `ping`. The server's 64th read ends inside that record.
    std::vector<std::string> records;
    std::uint64_t request = 0;
    for (int i = 0; i < 63; ++i) {
        records.push_back(test::raw_frame(encode_record(command(session, ++request, "ping"))));
    }
    std::string large;
    for (int i = 0; i < 6; ++i) {
        large += test::raw_frame(encode_record(command(session, ++request, std::string(1000, 'x'))));
    }
    large += test::raw_frame(encode_record(command(session, ++request, "ping")));
    ASSERT_GT(large.size(), 4096u + 1100u);  // whole frames after the first 4 KiB
    records.push_back(large);
    client.send_in_one_segment(records);

    // Nothing more is sent: every command must be answered all the same.
    std::map<std::uint64_t, std::uint64_t> failures;  // request -> failure
    Message result;
    while (failures.size() < request && client.wait_for(MessageType::Result, result, 3000ms)) {
        failures[result.request] = result.failure;
    }
    ASSERT_EQ(failures.size(), request) << "answered up to request "
                                        << (failures.empty() ? 0 : failures.rbegin()->first) << " of " << request;
    for (std::uint64_t r = 1; r <= request; ++r) {
        SCOPED_TRACE(r);
        const bool unknown = r > 63 && r < request;
        EXPECT_EQ(failures[r] != 0, unknown);
    }
}

} // namespace
} // namespace ravo::server
