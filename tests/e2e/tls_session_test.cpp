// ravo-client sessions over TLS against ravo-server: unverified, pinned and
// authority trust, join tokens that only travel over verified TLS, and a
// server that refuses plain clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/protocol/message/reject_reason.hpp"
#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::events_named;
using test::parse_events;
using test::split_lines;

// Runs ravo-server and ravo-client as separate processes and checks what both sides report: JSON
// event lines, error text and exit status. A Server object learns its port and pin from the
// server's first line, run_client connects to that port, and the expect_ helpers judge the
// client's run. Each test stops its server after the client runs and then counts the joins in the
// server's remaining output, so a refusal is confirmed from the server's side too.
const std::string client_program = RAVO_BIN_DIR "/ravo-client";
const std::string server_program = RAVO_BIN_DIR "/ravo-server";
const std::string sample_data = RAVO_SOURCE_DIR "/examples/data";

// The documented demo token of the sample data (account alice); not a secret.
const std::string demo_token = "ravo:demo-join-token-not-a-secret";
// The token without its "ravo:" prefix, so that the search for leaks also finds it where only this
// part was printed.
const std::string demo_token_secret_part = "demo-join-token-not-a-secret";

const std::string verified_login_needed =
    "a Ravo login needs a verified TLS connection: pass --tls-pin (or --tls-ca)\n";

// Keeps the order of the events, which the callers check by position. Each event must have an
// "event" key: operator[] on a const json does not handle a missing one.
std::vector<std::string> event_names(const std::vector<json>& events) {
    std::vector<std::string> names;
    for (const json& e : events) {
        names.push_back(e["event"].get<std::string>());
    }
    return names;
}

// How often `line` appears as a whole line of `text`.
std::size_t count_line(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (const std::string& l : split_lines(text)) {
        count += l == line ? 1 : 0;
    }
    return count;
}

// Built as text and not as json, so that a comparison also fixes the key order and spacing of the
// client's line.
std::string tls_line(bool verified, const std::string& pin) {
    return std::string(R"({"event":"tls","secure":true,"verified":)") + (verified ? "true" : "false") +
           R"(,"peer_pin":")" + pin + "\"}";
}

// Owns one running server. Construction waits for the "listening" line, so port() and pin() can be
// used right after it; if that line does not come, the test is marked failed and both stay empty.
class Server {
public:
    explicit Server(std::vector<std::string> args) {
        // Port 0 lets the system pick a free port, so servers running at the same time do not
        // collide. The real number comes from the "listening" line.
        args.insert(args.end(), {"--port", "0"});
        process_ = std::make_unique<test::BackgroundProcess>(server_program, args);
        const std::optional<std::string> line = process_->read_line(10s);
        if (!line) {
            // ADD_FAILURE with a return takes the place of ASSERT, which cannot be used in a
            // constructor.
            ADD_FAILURE() << "no listening event: " << process_->err();
            return;
        }
        const json listening = json::parse(*line);
        EXPECT_EQ(listening["event"], "listening");
        port_ = std::to_string(listening["port"].get<int>());
        pin_ = listening["pin"].get<std::string>();
    }

    const std::string& port() const { return port_; }
    const std::string& pin() const { return pin_; }

    // Stops the server; returns its output after the "listening" line.
    test::ProcessResult stop() {
        process_->send_signal(SIGTERM);
        test::ProcessResult result = process_->wait(10s);
        // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has
        // a result.
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result;
    }

private:
    std::unique_ptr<test::BackgroundProcess> process_;
    std::string port_;
    std::string pin_;
};

struct ClientRun {
    test::ProcessResult result;
    std::vector<json> events;
};

ClientRun run_client(const Server& server, std::vector<std::string> args,
                     const std::optional<std::string>& stdin_text = std::nullopt) {
    // The session ends by itself after 300 ms; the 20 s below only bound a client that hangs. The
    // caller's arguments follow these.
    args.insert(args.begin(), {"--port", server.port(), "--duration-ms", "300"});
    ClientRun run;
    run.result = test::run_process(client_program, args, stdin_text, 20s);
    EXPECT_FALSE(run.result.timed_out);
    run.events = parse_events(run.result.out);
    return run;
}

// A session that joined and ended by its duration, with exactly one "tls"
// line as given.
void expect_clean_session(const ClientRun& run, bool verified, const std::string& pin) {
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    const std::vector<std::string> names = event_names(run.events);
    // With five names the three at the front and the two at the back are different entries, and
    // every index below is valid. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_GE(names.size(), 5u) << run.result.out;
    EXPECT_EQ(names[0], "adapter");
    EXPECT_EQ(names[1], "active");
    EXPECT_EQ(names[2], "tls");
    EXPECT_EQ(names[names.size() - 2], "leaving");
    EXPECT_EQ(names.back(), "stopped");
    EXPECT_EQ(run.events[names.size() - 2]["reason"], "duration");
    EXPECT_EQ(run.events.back()["bindings"], 0);
    // The first check counts "tls" events whatever they contain, the second requires the exact
    // text. Together they rule out an extra line with other values.
    EXPECT_EQ(events_named(run.events, "tls").size(), 1u);
    EXPECT_EQ(count_line(run.result.out, tls_line(verified, pin)), 1u) << run.result.out;
}

// A session that failed after its set-up: the "adapter" line alone on
// standard output, the message on standard error, status 1.
void expect_failed_after_adapter(const ClientRun& run, const std::string& message) {
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, message);
    ASSERT_EQ(run.events.size(), 1u) << run.result.out;
    EXPECT_EQ(run.events[0]["event"], "adapter");
    EXPECT_EQ(run.events[0]["name"], "marker");
}

// The one-line text the TLS library gives for a certificate that fails
// verification during the handshake.
std::string verify_failed_text() {
    // Without the loaded strings the library would put numeric codes in the text instead of the
    // reason.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    std::array<char, 256> text{};
    // The message is built from the library's own reason code, so the expected text does not
    // depend on wording copied into the test.
    ERR_error_string_n(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), text.data(),
                       text.size());
    return text.data();
}

TEST(TlsSession, UnverifiedTlsShowsTheServersPin) {
    test::ScratchDir dir;
    Server server({"--key-dir", dir.file("keys")});
    ASSERT_EQ(server.pin().size(), 51u);
    const ClientRun run = run_client(server, {"--tls", "1"});
    // With "--tls 1" alone the session is encrypted but the server's key is not checked:
    // "verified" is false, yet the pin is still shown.
    expect_clean_session(run, false, server.pin());
    const std::vector<json> joined = events_named(parse_events(server.stop().out), "joined");
    ASSERT_EQ(joined.size(), 1u);
    // "secure" on the server tells of encryption only: it is true here although the client
    // reported "verified" as false.
    EXPECT_EQ(joined[0]["secure"], true);
}

TEST(TlsSession, PinnedTrust) {
    test::ScratchDir dir;
    Server server({"--key-dir", dir.file("keys")});
    expect_clean_session(run_client(server, {"--tls-pin", server.pin()}), true, server.pin());

    // Pins that pass the format check but are not the server's: the
    // handshake completes, then the client refuses before joining.
    const std::string other_key_pin = test::make_credential().pin();
    ASSERT_NE(other_key_pin, server.pin());
    for (const std::string& pin : {other_key_pin, std::string("sha256/")}) {
        SCOPED_TRACE(pin);
        const ClientRun run = run_client(server, {"--tls-pin", pin});
        expect_failed_after_adapter(run, "TLS: the server's key " + server.pin() +
                                             " does not match the pin " + pin + "\n");
    }
    const std::vector<json> events = parse_events(server.stop().out);
    EXPECT_EQ(events_named(events, "joined").size(), 1u);  // only the client with the right pin
}

TEST(TlsSession, AuthorityTrust) {
    const test::Credential root =
        test::make_credential({.common_name = "ravo test root", .ip_addresses = {}, .authority = true});
    const test::Credential other_root =
        test::make_credential({.common_name = "ravo other root", .ip_addresses = {}, .authority = true});
    const test::Credential intermediate = test::make_credential(
        {.common_name = "ravo test intermediate", .ip_addresses = {}, .authority = true, .issuer = &root});

    // One server certificate and the outcome expected for it. The issuer is only pointed to, so
    // the credentials above must outlive the cases.
    struct Case {
        std::string name;
        const test::Credential* issuer;
        std::vector<std::string> ip_addresses;
        bool send_intermediate;
        bool add_pin;
        bool trusted;
    };
    const Case cases[] = {
        {"leaf for 127.0.0.1 issued by the root", &root, {"127.0.0.1"}, false, false, true},
        {"leaf issued by an intermediate sent in the chain", &intermediate, {"127.0.0.1"}, true, false,
         true},
        {"authority and the right pin together", &root, {"127.0.0.1"}, false, true, true},
        {"leaf listing another address only", &root, {"127.0.0.2"}, false, false, false},
        {"leaf without any address", &root, {}, false, false, false},
        {"leaf issued by an authority the client does not trust", &other_root, {"127.0.0.1"}, false,
         false, false},
        {"intermediate not sent by the server", &intermediate, {"127.0.0.1"}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const test::Credential leaf = test::make_credential(
            {.common_name = "ravo test server",
             .ip_addresses = c.ip_addresses,
             .authority = false,
             .issuer = c.issuer});
        // The leaf comes first in the file, followed by its issuer, as TLS expects of a server's
        // chain.
        std::string chain = leaf.certificate_pem();
        if (c.send_intermediate) {
            chain += intermediate.certificate_pem();
        }
        Server server({"--tls-cert", dir.write("server.crt", chain), "--tls-key",
                       dir.write("server.key", leaf.key_pem())});
        // The pin belongs to the leaf's key, also when the file holds an intermediate as well.
        ASSERT_EQ(server.pin(), leaf.pin());
        // The client is never given the intermediate. In the last case the server sends the leaf
        // alone, so nothing links it to the root and verification fails.
        std::vector<std::string> args = {"--tls-ca", dir.write("ca.pem", root.certificate_pem())};
        if (c.add_pin) {
            args.insert(args.end(), {"--tls-pin", leaf.pin()});
        }
        const ClientRun run = run_client(server, args);
        if (c.trusted) {
            expect_clean_session(run, true, leaf.pin());
        } else {
            // Peer verification ends the handshake itself.
            expect_failed_after_adapter(run, "TLS handshake failed: " + verify_failed_text() + "\n");
        }
        const std::vector<json> joined = events_named(parse_events(server.stop().out), "joined");
        // A failed handshake must leave no join on the server either.
        EXPECT_EQ(joined.size(), c.trusted ? 1u : 0u);
    }
}

TEST(TlsSession, JoinTokenOnlyOverVerifiedTls) {
    test::ScratchDir dir;
    Server server({"--key-dir", dir.file("keys"), "--data", sample_data});
    // Gathers the output of all four runs, including the refused ones, for the search for the
    // token at the end.
    std::vector<test::ProcessResult> client_outputs;

    struct Case {
        std::string name;
        bool from_file;  // else from standard input
        std::vector<std::string> trust;
        bool verified;
    };
    const Case cases[] = {
        {"login file, pinned", true, {"--tls-pin", server.pin()}, true},
        {"standard input, pinned", false, {"--tls-pin", server.pin()}, true},
        {"login file, unverified TLS", true, {"--tls", "1"}, false},
        {"standard input, unverified TLS", false, {"--tls", "1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.trust;
        std::optional<std::string> stdin_text;
        std::string login_file;
        if (c.from_file) {
            // Written anew for each case that uses it, because the client deletes the file.
            login_file = dir.write("login", demo_token + "\n");
            args.insert(args.end(), {"--login-file", login_file});
        } else {
            args.insert(args.end(), {"--login-stdin", "1"});
            stdin_text = demo_token + "\n";
        }
        const ClientRun run = run_client(server, args, stdin_text);
        if (c.from_file) {
            // This holds for the unverified case too: the file is gone even though the login was
            // refused.
            EXPECT_FALSE(std::filesystem::exists(login_file));  // read once, then deleted
        }
        if (c.verified) {
            expect_clean_session(run, true, server.pin());
            // The client reports that it sent something but puts a placeholder where the token
            // would be.
            const std::string sent = R"({"event":"sent","request":0,"text":"[redacted]"})";
            const std::string login = R"({"event":"login","request":0,"ok":true,"text":"welcome alice"})";
            EXPECT_EQ(count_line(run.result.out, sent), 1u);
            EXPECT_EQ(count_line(run.result.out, login), 1u);
        } else {
            // Refused before any connection is made.
            EXPECT_EQ(run.result.exit_status, 1);
            EXPECT_EQ(run.result.err, verified_login_needed);
            // Not even the "adapter" line appears, so expect_failed_after_adapter does not fit
            // here.
            EXPECT_EQ(run.result.out, "");
        }
        client_outputs.push_back(run.result);
    }

    const test::ProcessResult server_result = server.stop();
    const std::vector<json> events = parse_events(server_result.out);
    // Four runs but two joins: only the pinned cases reached the server as sessions, and each
    // logged in once.
    EXPECT_EQ(events_named(events, "joined").size(), 2u);
    const std::vector<json> logins = events_named(events, "login");
    ASSERT_EQ(logins.size(), 2u);
    for (const json& login : logins) {
        EXPECT_EQ(login["ok"], true);
        EXPECT_EQ(login["account"], "alice");
    }
    // The token is never written by either program.
    for (const test::ProcessResult& r : client_outputs) {
        EXPECT_EQ(r.out.find(demo_token_secret_part), std::string::npos);
        EXPECT_EQ(r.err.find(demo_token_secret_part), std::string::npos);
    }
    EXPECT_EQ(server_result.out.find(demo_token_secret_part), std::string::npos);
    EXPECT_EQ(server_result.err.find(demo_token_secret_part), std::string::npos);
}

TEST(TlsSession, ServerRequiringTls) {
    test::ScratchDir dir;
    Server server({"--key-dir", dir.file("keys"), "--require-tls", "1"});

    // No TLS option at all, so the client tries to join in plain.
    const ClientRun plain = run_client(server, {});
    EXPECT_EQ(plain.result.exit_status, 1);
    EXPECT_EQ(plain.result.err, "join rejected: the server requires TLS (use --tls-pin)\n");
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    // ASSERT, because the next check reads the second line.
    ASSERT_EQ(event_names(plain.events), (std::vector<std::string>{"adapter", "rejected"}))
        << plain.result.out;
    // The client's reason is fixed as the number in its output, while the server's is compared
    // below with the id of the enum value.
    EXPECT_EQ(split_lines(plain.result.out)[1], R"({"event":"rejected","reason":9,"detail":"","text":""})");

    // The same server then accepts a pinned client, so the refusal did not stop it from serving
    // others.
    expect_clean_session(run_client(server, {"--tls-pin", server.pin()}), true, server.pin());

    const std::vector<json> events = parse_events(server.stop().out);
    const std::vector<json> rejected = events_named(events, "rejected");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0]["reason"], reject_reason_id(RejectReason::TlsRequired));
    const std::vector<json> joined = events_named(events, "joined");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0]["secure"], true);
}

} // namespace
} // namespace ravo
