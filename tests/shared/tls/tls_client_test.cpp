// Client trust over real connections on 127.0.0.1: unverified, pinned and
// authority trust against the project's own server identities, and peers
// that speak the wrong TLS version or go away during the handshake.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "shared/net/endpoint.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/tls/server/server_context.hpp"
#include "shared/tls/session.hpp"
#include "tests/shared/tls/tls_peer.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/test_socket_calls.hpp"

namespace ravo::test {
namespace {

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

SocketHandle native_handle(net::Connection& connection) {
    return dynamic_cast<net::TcpConnection&>(connection).native_handle();
}

net::TransportOptions key_dir_server(const ScratchDir& dir) {
    net::TransportOptions options;
    options.key_dir = dir.file("keys");
    return options;
}

net::TransportOptions client(bool tls, std::string pin = {}, std::string ca = {}) {
    net::TransportOptions options;
    options.tls = tls;
    options.tls_pin = std::move(pin);
    options.tls_ca = std::move(ca);
    return options;
}

// An authority, a second one, and server identities issued by them.
struct Authorities {
    ScratchDir dir;
    Credential first = make_credential({"first ca", {}, true, nullptr});
    Credential second = make_credential({"second ca", {}, true, nullptr});
    std::string both = dir.write("both.pem", first.certificate_pem() + "# the second authority\n" +
                                                  second.certificate_pem());

    // Server options for a certificate of `issuer` listing `addresses`.
    net::TransportOptions server(const Credential& issuer, std::vector<std::string> addresses,
                                 const std::string& name) {
        const Credential leaf = make_credential({"server", std::move(addresses), false, &issuer});
        net::TransportOptions options;
        options.tls_cert = dir.write(name + ".crt", leaf.certificate_pem());
        options.tls_key = dir.write(name + ".key", leaf.key_pem());
        return options;
    }
};

TEST(TlsClient, UnverifiedEncryptsAndReportsThePeerPin) {
    ScratchDir dir;
    auto pair = make_loopback_pair(key_dir_server(dir), client(true));
    ASSERT_EQ(drive_handshake(*pair->client_connection, pair->server_connection.get()).error, "");
    EXPECT_TRUE(pair->client_connection->secure());
    EXPECT_FALSE(pair->client_connection->verified());
    EXPECT_EQ(pair->client_connection->peer_pin(), pair->server_endpoint->server_pin());
    EXPECT_EQ(pair->client_connection->peer_pin().size(), 51u);
    EXPECT_TRUE(pair->server_connection->secure());
    EXPECT_FALSE(pair->server_connection->verified());
    EXPECT_EQ(pair->server_connection->peer_pin(), "");
    EXPECT_EQ(pair->client_endpoint->server_pin(), "");

    const std::string large(65536, 'x');
    pair->client_connection->send("hello");
    pair->client_connection->send(large);
    pair->server_connection->send("welcome");
    ASSERT_TRUE(pair->pump_until([&] { return pair->server.received.size() == 2 && pair->client.received.size() == 1; }));
    EXPECT_EQ(pair->server.received[0], "hello");
    EXPECT_EQ(pair->server.received[1], large);
    EXPECT_EQ(pair->client.received[0], "welcome");
}

// The TLS layer's writes meet a full socket: the client's send buffer and
// the server's receive buffer are small and the server does not read, so
// the library is told to retry (not that the connection failed), and the
// same bytes go out at a later flush. Once the server reads, every frame
// arrives whole and in order.
TEST(TlsClient, WritesThatTheNetworkCannotTakeAreRetriedWithTheSameFrame) {
    ScratchDir dir;
    auto pair = make_loopback_pair(key_dir_server(dir), client(true));
    set_send_buffer(native_handle(*pair->client_connection), 65536);
    set_receive_buffer(native_handle(*pair->server_connection), 65536);
    ASSERT_EQ(drive_handshake(*pair->client_connection, pair->server_connection.get()).error, "");
    constexpr int frames = 200;  // about 13 MB, far more than the socket buffers hold
    const auto frame = [](int index) { return std::string(65536 - index, static_cast<char>('a' + index % 26)); };
    for (int index = 0; index < frames; ++index) {
        pair->client_connection->send(frame(index));
    }
    // Nobody reads yet: the socket buffers fill and the queue stops part-way.
    for (int turn = 0; turn < 50; ++turn) {
        pair->client_connection->flush();
    }
    EXPECT_FALSE(pair->client_connection->drained());
    EXPECT_LT(pair->client_connection->queued_frames(), static_cast<std::uint64_t>(frames));
    EXPECT_GT(pair->client_connection->queued_frames(), static_cast<std::uint64_t>(frames - 5));
    ASSERT_TRUE(pair->pump_until([&] { return pair->server.received.size() == frames; },
                                 std::chrono::milliseconds(20000)));
    for (int index = 0; index < frames; ++index) {
        ASSERT_EQ(pair->server.received[index], frame(index)) << index;
    }
    EXPECT_TRUE(pair->client_connection->drained());
}

TEST(TlsClient, PinTrustsExactlyTheServersKey) {
    ScratchDir dir;
    const std::string server_pin = make_loopback_pair(key_dir_server(dir))->server_endpoint->server_pin();
    const std::string other_pin = make_credential().pin();
    struct Case {
        std::string pin;
        std::string error;
    };
    const Case cases[] = {
        {server_pin, ""},
        {other_pin, "TLS: the server's key " + server_pin + " does not match the pin " + other_pin},
        {"sha256/", "TLS: the server's key " + server_pin + " does not match the pin sha256/"},
        {server_pin + "=", "TLS: the server's key " + server_pin + " does not match the pin " + server_pin + "="},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.pin);
        auto pair = make_loopback_pair(key_dir_server(dir), client(false, item.pin));
        const ClientOutcome outcome = drive_handshake(*pair->client_connection, pair->server_connection.get());
        EXPECT_EQ(outcome.error, item.error);
        EXPECT_FALSE(outcome.protocol_error);
        EXPECT_EQ(pair->client_connection->secure(), item.error.empty());
        EXPECT_EQ(pair->client_connection->verified(), item.error.empty());
    }
}

TEST(TlsClient, MalformedPinIsRefusedBeforeConnecting) {
    const std::string format = "TLS: a pin looks like sha256/<base64> (the server prints it as \"pin\")";
    EXPECT_EQ(error_of([] { net::make_endpoint(client(false, "SHA256/abc")); }), format);
    EXPECT_EQ(error_of([] { net::make_endpoint(client(true, "abc")); }), format);
}

TEST(TlsClient, AuthorityFileTrustsEachOfItsCertificatesForTheListedAddress) {
    Authorities authorities;
    struct Case {
        const char* name;
        const Credential* issuer;
        std::vector<std::string> addresses;
        bool trusted;
    };
    const Case cases[] = {
        {"first", &authorities.first, {"127.0.0.1"}, true},
        {"second", &authorities.second, {"10.0.0.1", "127.0.0.1"}, true},
        {"other-address", &authorities.first, {"127.0.0.2"}, false},
        {"no-address", &authorities.second, {}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto pair = make_loopback_pair(authorities.server(*item.issuer, item.addresses, item.name),
                                       client(false, "", authorities.both));
        const ClientOutcome outcome = drive_handshake(*pair->client_connection, pair->server_connection.get());
        if (item.trusted) {
            EXPECT_EQ(outcome.error, "");
            EXPECT_TRUE(pair->client_connection->verified());
            EXPECT_EQ(pair->client_connection->peer_pin(), pair->server_endpoint->server_pin());
        } else {
            EXPECT_TRUE(outcome.protocol_error);
            EXPECT_TRUE(starts_with(outcome.error, "TLS handshake failed: ")) << outcome.error;
            EXPECT_NE(outcome.error.find("certificate verify failed"), std::string::npos) << outcome.error;
            EXPECT_FALSE(pair->client_connection->secure());
        }
    }
}

TEST(TlsClient, UntrustedServersFailTheHandshake) {
    Authorities authorities;
    const std::string only_first = authorities.dir.write("first.pem", authorities.first.certificate_pem());
    struct Case {
        const char* name;
        net::TransportOptions server;
        std::string ca;
    };
    ScratchDir keys;
    const Case cases[] = {
        {"issued by another authority", authorities.server(authorities.second, {"127.0.0.1"}, "s"), only_first},
        {"self-signed, authority file", key_dir_server(keys), authorities.both},
        {"self-signed, system roots", key_dir_server(keys), "system"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto pair = make_loopback_pair(item.server, client(false, "", item.ca));
        const ClientOutcome outcome = drive_handshake(*pair->client_connection, pair->server_connection.get());
        EXPECT_TRUE(outcome.protocol_error);
        EXPECT_TRUE(starts_with(outcome.error, "TLS handshake failed: error:")) << outcome.error;
        EXPECT_NE(outcome.error.find("certificate verify failed"), std::string::npos) << outcome.error;
    }
}

TEST(TlsClient, PinAndAuthorityMustBothPassAndThePinComesFirst) {
    Authorities authorities;
    const net::TransportOptions server = authorities.server(authorities.first, {"127.0.0.1"}, "s");
    const std::string server_pin = make_loopback_pair(server)->server_endpoint->server_pin();
    const std::string other_pin = make_credential().pin();
    const std::string only_second = authorities.dir.write("second.pem", authorities.second.certificate_pem());

    auto both = make_loopback_pair(server, client(false, server_pin, authorities.both));
    EXPECT_EQ(drive_handshake(*both->client_connection, both->server_connection.get()).error, "");
    EXPECT_TRUE(both->client_connection->verified());

    auto wrong_pin = make_loopback_pair(server, client(false, other_pin, authorities.both));
    EXPECT_EQ(drive_handshake(*wrong_pin->client_connection, wrong_pin->server_connection.get()).error,
              "TLS: the server's key " + server_pin + " does not match the pin " + other_pin);

    auto untrusted = make_loopback_pair(server, client(false, server_pin, only_second));
    const ClientOutcome outcome = drive_handshake(*untrusted->client_connection, untrusted->server_connection.get());
    EXPECT_TRUE(outcome.protocol_error);
    EXPECT_TRUE(starts_with(outcome.error, "TLS handshake failed: ")) << outcome.error;
}

TEST(TlsClient, AuthorityFileLimitsAndContentsAreCheckedByTheEndpoint) {
    Authorities authorities;
    const std::string certificate = authorities.first.certificate_pem();
    const std::string exact = authorities.dir.write("exact.pem", certificate + std::string(1048576 - certificate.size(), '\n'));
    const std::string over = authorities.dir.write("over.pem", certificate + std::string(1048577 - certificate.size(), '\n'));
    const std::string none = authorities.dir.write("none.pem", "-- no certificates --\n");
    EXPECT_EQ(error_of([&] { net::make_endpoint(client(false, "", exact)); }), "");
    EXPECT_EQ(error_of([&] { net::make_endpoint(client(false, "", over)); }), "TLS: " + over + " is too large");
    EXPECT_EQ(error_of([&] { net::make_endpoint(client(false, "", none)); }), "TLS: no certificates in " + none);
}

TEST(TlsClient, ChainWithTwoIntermediatesIsSentWhole) {
    ScratchDir dir;
    const Credential root = make_credential({"root", {}, true, nullptr});
    const Credential upper = make_credential({"upper", {}, true, &root});
    const Credential lower = make_credential({"lower", {}, true, &upper});
    const Credential leaf = make_credential({"leaf", {"127.0.0.1"}, false, &lower});
    net::TransportOptions server;
    server.tls_cert = dir.write("chain.pem", leaf.certificate_pem() + lower.certificate_pem() + upper.certificate_pem());
    server.tls_key = dir.write("leaf.key", leaf.key_pem());
    // The client knows only the root: it verifies only if both intermediates arrive.
    auto pair = make_loopback_pair(server, client(false, leaf.pin(), dir.write("root.pem", root.certificate_pem())));
    EXPECT_EQ(drive_handshake(*pair->client_connection, pair->server_connection.get()).error, "");
    EXPECT_TRUE(pair->client_connection->verified());
    EXPECT_EQ(pair->server_endpoint->server_pin(), leaf.pin());
}

// A server that offers TLS 1.2 only, driven by the test on a raw socket.
TEST(TlsClient, ServerWithoutTls13FailsWithTheLibrarysReason) {
    ScratchDir dir;
    auto context = tls::make_server_context("", "", dir.file("keys"), "ravo-server");
    SSL_CTX_set_min_proto_version(context->native(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context->native(), TLS1_2_VERSION);
    RawListener listener;
    auto endpoint = net::make_endpoint(client(true));
    auto connection = endpoint->connect(listener.port());
    const SocketHandle fd = listener.accept_non_blocking();
    {
        auto session = tls::Session::server(context, fd);
        const ClientOutcome outcome = drive_handshake(*connection, nullptr, [&] { session->handshake_step(); });
        EXPECT_TRUE(outcome.protocol_error);
        EXPECT_TRUE(starts_with(outcome.error, "TLS handshake failed: error:")) << outcome.error;
        EXPECT_NE(outcome.error.find("protocol version"), std::string::npos) << outcome.error;
    }
    platform::close_socket(fd);
}

// A server that takes the client's first flight and goes away.
TEST(TlsClient, ServerThatGoesAwayDuringTheHandshakeLeavesTheConnectionClosed) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        RawListener listener;
        auto endpoint = net::make_endpoint(client(true));
        auto connection = endpoint->connect(listener.port());
        RawPeer server(listener.accept_non_blocking());
        connection->flush();  // the client's hello
        connection->receive();
        if (reset) {
            server.reset();
        } else {
            server.close();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!connection->closed() && std::chrono::steady_clock::now() < deadline) {
            connection->flush();
            EXPECT_TRUE(connection->receive().empty());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(connection->closed());
        EXPECT_FALSE(connection->secure());
        EXPECT_TRUE(connection->receive().empty());
        EXPECT_TRUE(connection->receive().empty());
    }
}

// What the client puts on the wire when it is destroyed, read below TLS.
TEST(TlsClient, DestructionSendsOneCloseNotificationOnlyWhenEstablished) {
    ScratchDir dir;
    auto context = tls::make_server_context("", "", dir.file("keys"), "ravo-server");
    for (const bool established : {true, false}) {
        SCOPED_TRACE(established ? "established" : "during the handshake");
        RawListener listener;
        auto endpoint = net::make_endpoint(client(true));
        auto connection = endpoint->connect(listener.port());
        RawPeer raw(listener.accept_non_blocking());
        if (established) {
            auto session = tls::Session::server(context, raw.fd());
            const ClientOutcome outcome = drive_handshake(
                *connection, nullptr, [&] { session->handshake_step(); }, [&] { return session->established(); });
            ASSERT_EQ(outcome.error, "");
            connection.reset();
            // One TLS 1.3 record: an encrypted alert (5 + 2 + 1 + 16 bytes), then the end.
            const std::string rest = raw.read_bytes(64, std::chrono::milliseconds(500));
            ASSERT_EQ(rest.size(), 24u);
            EXPECT_EQ(rest.substr(0, 5), std::string("\x17\x03\x03\x00\x13", 5));
        } else {
            connection->flush();
            connection->receive();
            EXPECT_EQ(raw.read_bytes(5).substr(0, 1), "\x16");  // the client hello
            raw.read_bytes(4096, std::chrono::milliseconds(100));  // the rest of it
            connection.reset();
            EXPECT_EQ(raw.read_bytes(64, std::chrono::milliseconds(200)), "");
        }
    }
}

// The client's end of the stream, as the server library sends it.
TEST(TlsClient, EndOfStreamClosesAndACutFrameIsStillAnError) {
    ScratchDir dir;
    auto context = tls::make_server_context("", "", dir.file("keys"), "ravo-server");
    struct Case {
        const char* name;
        std::string bytes;
        bool notify;  // close notification before the socket closes
        bool partial;
    };
    const Case cases[] = {
        {"whole frames, close notification", raw_frame("one") + raw_frame("two"), true, false},
        {"whole frames, no close notification", raw_frame("one") + raw_frame("two"), false, false},
        {"cut frame, close notification", raw_frame("one") + raw_frame("two").substr(0, 6), true, true},
        {"cut prefix, no close notification", raw_frame("one") + std::string("\x03\x00", 2), false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RawListener listener;
        auto endpoint = net::make_endpoint(client(true));
        auto connection = endpoint->connect(listener.port());
        SocketHandle fd = listener.accept_non_blocking();
        auto session = tls::Session::server(context, fd);
        const ClientOutcome outcome = drive_handshake(
            *connection, nullptr, [&] { session->handshake_step(); }, [&] { return session->established(); });
        ASSERT_EQ(outcome.error, "");
        ASSERT_TRUE(session->established());
        ASSERT_EQ(session->write(item.bytes), item.bytes.size());
        if (item.notify) {
            session.reset();
        } else {
            finish_sending(fd);
        }
        std::vector<std::string> messages;
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!connection->closed() && error.empty() && std::chrono::steady_clock::now() < deadline) {
            try {
                for (std::string& message : connection->receive()) {
                    messages.push_back(std::move(message));
                }
            } catch (const ProtocolError& failure) {
                error = failure.what();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(connection->closed());
        EXPECT_EQ(error, item.partial ? "partial frame on close" : "");
        if (!item.partial) {
            EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
        }
        session.reset();
        platform::close_socket(fd);
    }
}

} // namespace
} // namespace ravo::test
