// The client program's command line, start-up checks and login inputs, seen
// from outside: exact standard error line, exit status 1, nothing on
// standard output.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs the real client program with wrong or incomplete input and checks how it refuses to start.
// Nearly every case goes through expect_fatal, which starts a fresh process and compares its exit
// status and both output streams. Many cases name the transport "tarn", which this build lacks:
// its "unavailable transport" message then shows that the checks before it let the input through.
// A case with two mistakes therefore fixes the order of the client's checks. Runs share nothing
// except login files, which the client may delete, so those tests look at the disk after each run.
const std::string client = RAVO_BIN_DIR "/ravo-client";
const std::string host_profile_message = "--host-profile: 1..64 of a-z 0-9 . _ / -";
const std::string token_tls_message =
    "a Ravo login needs a verified TLS connection: pass --tls-pin (or --tls-ca)";

// The brackets keep empty and blank arguments visible in a failure: {"--port", ""} becomes
// "[--port] [] ".
std::string describe(const Args& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

// Runs the client and expects the fatal path: one line on standard error,
// status 1, nothing on standard output.
void expect_fatal(const Args& args, const std::string& message,
                  const std::optional<std::string>& stdin_text = std::nullopt) {
    // All table rows fail at the same lines below, so the trace is what tells which command line
    // was at fault.
    SCOPED_TRACE(describe(args));
    test::ProcessResult result = test::run_process(client, args, stdin_text);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    // The newline is added here, so messages in the tables carry none. Comparing the whole stream
    // also fails a run that writes a second line, such as a warning.
    EXPECT_EQ(result.err, message + "\n");
    EXPECT_EQ(result.out, "");
}

struct FatalCase {
    Args args;
    std::string message;
};

TEST(ClientCommandLine, OptionErrorsAreFatal) {
    // Options are read as name and value pairs, and an odd count is reported before an unknown
    // name. "--port=1" is therefore one unknown name with "--repeat" as its value. Numbers fail in
    // three stages: a form other than plain digits, a value beyond 32 bits, then the option's own
    // limits. 4294967295 still fits and fails at the limits, while 4294967296 fails in the
    // conversion.
    const FatalCase cases[] = {
        {{"--port"}, "missing value"},
        {{"--port", "1", "--unknown"}, "missing value"},
        {{"--unknown", "1"}, "unknown client option"},
        {{"--PORT", "1"}, "unknown client option"},
        {{"--port=1", "--repeat"}, "unknown client option"},
        {{"--port", "0"}, "numeric argument outside limits"},
        {{"--port", "65536"}, "numeric argument outside limits"},
        {{"--port", "+5"}, "invalid numeric argument"},
        {{"--port", " 5"}, "invalid numeric argument"},
        {{"--port", ""}, "invalid numeric argument"},
        {{"--port", "0x50"}, "invalid numeric argument"},
        {{"--port", "5.0"}, "invalid numeric argument"},
        {{"--port", "99999999999"}, "stoul argument out of range"},
        {{"--port", "4294967296"}, "stoul argument out of range"},
        {{"--port", "4294967295"}, "numeric argument outside limits"},
        {{"--vehicles", "2"}, "numeric argument outside limits"},
        {{"--repeat", "0"}, "numeric argument outside limits"},
        {{"--timeout-ms", "30001"}, "numeric argument outside limits"},
        {{"--duration-ms", "-1"}, "invalid numeric argument"},
        {{"--ui-overlay", "4294967296"}, "stoul argument out of range"},
        {{"--host-profile", "-a"}, host_profile_message},
        {{"--host-profile", "_a"}, host_profile_message},
        {{"--host-profile", "A"}, host_profile_message},
        {{"--host-profile", std::string(65, 'a')}, host_profile_message},
        {{"--adapter", "walker"}, "unknown adapter"},
        {{"--adapter", "gait-marker", "--adapter", "Marker"}, "unknown adapter"},
        {{"--voice-backend", "alsa"}, "--voice-backend: wasapi or mock"},
        {{"--voice-mode", "on"}, "--voice-mode: off, open or ptt"},
        {{"--voice-listen", "0"}, "numeric argument outside limits"},
        {{"--commands-file", "/nonexistent/commands"}, "cannot read commands file"},
        {{"--login", "ravo:token"}, "join tokens are passed with --login-file, never on the command line"},
    };
    for (const auto& c : cases) expect_fatal(c.args, c.message);
}

// Rows with two mistakes show which check wins. An empty host is reported even with "tarn", so the
// address is checked before the transport. "--pin" is refused with the default transport but
// passes with "tarn", where the run then ends at the endpoint.
TEST(ClientCommandLine, StartUpChecksComeInOrder) {
    // Every case uses an unbuilt transport, so the run always ends at the
    // endpoint if no earlier check stops it.
    const FatalCase cases[] = {
        {{"--transport", "tarn"}, "unavailable transport: tarn"},
        {{"--transport", "TCP"}, "unavailable transport: TCP"},
        {{"--transport", "tarn", "--ui-overlay", "1"},
         "This client build does not include CEF overlay support"},
        {{"--transport", "tarn", "--login-stdin", "1", "--query", "1"},
         "choose one gameplay login input and a joining client"},
        {{"--transport", "tarn", "--login-stdin", "1", "--login", "player"},
         "choose one gameplay login input and a joining client"},
        {{"--login-stdin", "1", "--host", "localhost", "--ui-overlay", "1"},
         "runtime login requires loopback TCP or authenticated Tarn"},
        {{"--login-stdin", "1", "--login-file", "x", "--host", "localhost"},
         "choose one gameplay login input and a joining client"},
        // Standard input is at its end here: the overlay check comes before
        // the login record is read, and the record before the endpoint.
        {{"--transport", "tarn", "--login-stdin", "1", "--ui-overlay", "1"},
         "This client build does not include CEF overlay support"},
        {{"--transport", "tarn", "--login-stdin", "1"}, "missing launcher login record"},
        {{"--transport", "tarn", "--login-file", "/nonexistent/login"}, "--login-file: no such file"},
        {{"--transport", "tarn", "--login", "player", "--login-file", "/nonexistent/login"},
         "use --login or --login-file, not both"},
        {{"--host", ""}, "address cannot be empty"},
        {{"--host", "", "--transport", "tarn"}, "address cannot be empty"},
        {{"--pin", "x"}, "security options require Tarn"},
        {{"--token-file", "x"}, "security options require Tarn"},
        {{"--transport", "tarn", "--pin", "x"}, "unavailable transport: tarn"},
        {{"--query", "1", "--transport", "tarn"}, "unavailable transport: tarn"},
        {{"--query", "1", "--host", ""}, "address cannot be empty"},
    };
    for (const auto& c : cases) expect_fatal(c.args, c.message);
}

TEST(ClientCommandLine, LauncherLoginOnStandardInput) {
    const Args tarn = {"--login-stdin", "1", "--transport", "tarn"};
    struct Case { std::string input; std::string message; };
    // The 4096 byte limit leaves out the line ending: 4096 letters with "\r\n" pass, 4097 with
    // "\n" do not. A carriage return is accepted before the newline but not inside the record.
    // Just the first line counts, so an empty one means a missing record even when a token
    // follows.
    const Case cases[] = {
        {"token\n", "unavailable transport: tarn"},  // accepted, then the endpoint fails
        {"token", "unavailable transport: tarn"},
        {std::string(4096, 'a') + "\r\n", "unavailable transport: tarn"},
        {std::string(4097, 'a') + "\n", "invalid launcher login record"},
        {"a\tb\n", "invalid launcher login record"},
        {"a\rb\n", "invalid launcher login record"},
        {"\ntoken\n", "missing launcher login record"},
        {"", "missing launcher login record"},
        {"ravo:token\n", token_tls_message},
    };
    for (const auto& c : cases) {
        // The first 16 bytes are enough to tell the rows apart without printing 4 KiB of letters.
        SCOPED_TRACE(c.input.substr(0, 16));
        expect_fatal(tarn, c.message, c.input);
    }
    // The name "localhost" does not count as loopback for this check, so the login is refused
    // although the record itself is valid.
    expect_fatal({"--login-stdin", "1", "--host", "localhost"},
                 "runtime login requires loopback TCP or authenticated Tarn", "token\n");
    // Counterpart of the last table row: with a pin the "ravo:" record passes the TLS rule, and
    // the run gets as far as the transport.
    expect_fatal({"--login-stdin", "1", "--host", "10.1.2.3", "--tls-pin", "sha256/x",
                  "--transport", "tarn"},
                 "unavailable transport: tarn", "ravo:token\n");
}

TEST(ClientCommandLine, LoginFileIsDeletedAndNeverShown) {
    test::ScratchDir dir;
    // The byte order mark and line ending must be removed before the "ravo:" prefix is looked for.
    // If the mark stayed, the prefix would not match and the run would end at the transport
    // message instead.
    std::string token = dir.write("token", "\xEF\xBB\xBFravo:secret-token\r\n");
    expect_fatal({"--login-file", token, "--transport", "tarn"}, token_tls_message);
    // The file is gone although the login was refused, so a token does not stay on disk after a
    // failed start. The exact match in expect_fatal also shows that its text was not printed.
    EXPECT_FALSE(fs::exists(token));

    // One byte over the limit of 4096. A file refused for its size is deleted as well.
    std::string big = dir.write("big", std::string(4097, 'x'));
    expect_fatal({"--login-file", big, "--transport", "tarn"}, "--login-file: larger than 4 KiB");
    EXPECT_FALSE(fs::exists(big));

    std::string blank = dir.write("blank", " \r\n");
    expect_fatal({"--login-file", blank, "--transport", "tarn"}, "--login-file: empty");
    EXPECT_FALSE(fs::exists(blank));

    // The prefix is case-sensitive: "RAVO:" makes this an ordinary login without the TLS rule, so
    // the run reaches the transport check.
    std::string plain = dir.write("plain", "RAVO:upper\n");
    expect_fatal({"--login-file", plain, "--transport", "tarn"}, "unavailable transport: tarn");
    EXPECT_FALSE(fs::exists(plain));

    // A folder is reported like a missing file and must survive, since deleting the path without
    // looking at its type could remove it.
    fs::create_directory(dir.file("folder"));
    expect_fatal({"--login-file", dir.file("folder"), "--transport", "tarn"}, "--login-file: no such file");
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));

    // A status query never reads the login file.
    std::string kept = dir.write("kept", "player\n");
    expect_fatal({"--query", "1", "--login-file", kept, "--transport", "tarn"},
                 "unavailable transport: tarn");
    EXPECT_TRUE(fs::exists(kept));
}

TEST(ClientCommandLine, OverlayIsRefusedBeforeAnyConnection) {
    // The listener has to exist before the runs. The system completes connections to it without an
    // accept, so one made by a client that has already ended would still be waiting in the queue.
    test::LoopbackServer server = test::listen_loopback();
    expect_fatal({"--ui-overlay", "1", "--port", std::to_string(server.port), "--duration-ms", "0"},
                 "This client build does not include CEF overlay support");
    expect_fatal({"--ui-overlay", "1", "--query", "1", "--port", std::to_string(server.port)},
                 "This client build does not include CEF overlay support");
    // Asked once after both runs: no waiting connection means that neither the joining client nor
    // the status query got as far as connecting.
    EXPECT_EQ(server.endpoint->accept(), nullptr);
}

} // namespace
} // namespace ravo
