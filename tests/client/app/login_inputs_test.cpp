/*
 * Checks the rules for handing a login to the client: on the command line, as one record on
 * standard input, or in a file that is deleted after reading. Option checks are called directly;
 * readers get their bytes from a redirected standard input or from files. Results are compared as
 * exact error text, where an empty text means that nothing was thrown. Reading and checking are
 * separate calls on the same Options, so a login file is applied before the join token check can
 * see its content. Descriptor 0 is process-wide, so redirections are undone.
 */
#include "client/app/login_inputs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "client/app/command_line.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"
#include "shared/platform/read_line.hpp"

namespace ravo {
namespace {

namespace fs = std::filesystem;

using test::error_of;
using test::ScratchDir;

// Standard input redirected for the duration of a test, restored afterwards.
class StdinRedirect {
public:
    // The duplicate keeps the original input open while descriptor 0 is replaced, and the
    // destructor copies it back.
    StdinRedirect() : saved_(::dup(0)) {}
    ~StdinRedirect() {
        ::dup2(saved_, 0);
        ::close(saved_);
        // The end-of-file flag lives in the stdin stream, not in the descriptor, so restoring
        // descriptor 0 alone would leave later reads reporting the end of input.
        std::clearerr(stdin);
    }
    // Standard input reads the file from its start.
    void from_file(const std::string& path) {
        ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    }
    // Standard input becomes the given descriptor.
    void from_fd(int fd) {
        // dup2 gives descriptor 0 its own reference, so the caller still owns fd and may close it
        // straight away.
        ASSERT_EQ(::dup2(fd, 0), 0);
        std::clearerr(stdin);
    }

private:
    int saved_;
};

// Leaves the tls flag at its default, so a case shows the effect of the transport name, host, pin
// or CA alone.
Options with_transport(const std::string& transport, const std::string& host,
                       const std::string& tls_pin = "", const std::string& tls_ca = "") {
    Options o;
    o.login_stdin = true;
    o.transport_options.transport = transport;
    o.transport_options.host = host;
    o.transport_options.tls_pin = tls_pin;
    o.transport_options.tls_ca = tls_ca;
    return o;
}

const char* const loopback_message = "runtime login requires loopback TCP or authenticated Tarn";
const char* const record_invalid = "invalid launcher login record";
const char* const record_missing = "missing launcher login record";
const char* const token_tls_message =
    "a Ravo login needs a verified TLS connection: pass --tls-pin (or --tls-ca)";

// The prefix "ravo:" counts only at the very start and in lower case. It is refused even with
// nothing after it, while "RAVO:abc" and " ravo:abc" pass as ordinary logins.
TEST(LoginOption, JoinTokensAreRefusedOnTheCommandLine) {
    const char* const refused = "join tokens are passed with --login-file, never on the command line";
    struct Case { const char* login; const char* message; };
    const Case cases[] = {
        {"ravo:", refused},
        {"ravo:abc", refused},
        {"RAVO:abc", ""},
        {"ravo", ""},
        {" ravo:abc", ""},
        {"player", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        EXPECT_EQ(error_of([&] { check_login_option(c.login); }), c.message);
    }
}

TEST(LoginInputs, StdinLoginExcludesOtherInputsAndQueries) {
    const char* const message = "choose one gameplay login input and a joining client";
    Options stdin_only;
    stdin_only.login_stdin = true;
    Options with_query = stdin_only;
    with_query.query = true;
    Options with_login = stdin_only;
    with_login.login = "x";
    Options with_file = stdin_only;
    with_file.login_file = "/tmp/f";
    // Query, login and login file are all set here, yet the case passes: this check only restricts
    // them when the login comes from standard input.
    Options others_without_stdin;
    others_without_stdin.query = true;
    others_without_stdin.login = "x";
    others_without_stdin.login_file = "/tmp/f";

    struct Case { const char* name; Options options; const char* message; };
    const Case cases[] = {
        {"stdin only", stdin_only, ""},
        {"stdin and query", with_query, message},
        {"stdin and login", with_login, message},
        {"stdin and file", with_file, message},
        {"no stdin", others_without_stdin, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { check_login_inputs(c.options); }), c.message);
    }
}

TEST(LoginInputs, StdinLoginNeedsLoopbackOrAuthenticatedTransport) {
    struct Case { const char* name; Options options; const char* message; };
    Options plain_tls = with_transport("tcp", "10.0.0.1");
    plain_tls.transport_options.tls = true;
    // The same distant host passes once the login does not come from standard input.
    Options not_stdin = with_transport("tcp", "10.0.0.1");
    not_stdin.login_stdin = false;
    const Case cases[] = {
        {"127.0.0.1", with_transport("tcp", "127.0.0.1"), ""},
        {"::1", with_transport("tcp", "::1"), ""},
        {"localhost", with_transport("tcp", "localhost"), loopback_message},
        {"127.0.0.2", with_transport("tcp", "127.0.0.2"), loopback_message},
        {"other host", with_transport("tcp", "192.168.1.5"), loopback_message},
        {"empty host", with_transport("tcp", ""), loopback_message},
        {"tls alone", plain_tls, loopback_message},
        {"pin", with_transport("tcp", "192.168.1.5", "sha256/x"), ""},
        {"ca", with_transport("tcp", "example", "", "system"), ""},
        {"tarn", with_transport("tarn", "192.168.1.5"), ""},
        {"TCP", with_transport("TCP", "192.168.1.5"), ""},
        {"no stdin login", not_stdin, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { check_login_loopback(c.options); }), c.message);
    }
}

TEST(LoginInputs, JoinTokenNeedsPinOrCa) {
    // The three strings share one declaration, so the rows must keep the order login, pin, CA.
    struct Case { const char* name; std::string login, pin, ca; bool tls; const char* message; };
    const Case cases[] = {
        {"token", "ravo:abc", "", "", false, token_tls_message},
        {"token over unverified tls", "ravo:abc", "", "", true, token_tls_message},
        {"token with pin", "ravo:abc", "sha256/x", "", true, ""},
        {"token with ca", "ravo:abc", "", "ca.pem", true, ""},
        {"upper case prefix", "RAVO:abc", "", "", false, ""},
        {"plain login", "player", "", "", false, ""},
        {"no login", "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.login = c.login;
        o.transport_options.tls_pin = c.pin;
        o.transport_options.tls_ca = c.ca;
        o.transport_options.tls = c.tls;
        EXPECT_EQ(error_of([&] { check_join_token_tls(o); }), c.message);
    }
}

// The 4096 byte limit counts the login without its line end, so 4096 bytes plus CR LF pass and
// 4097 bytes fail. A CR is accepted only directly before the LF. Tab, zero and escape bytes are
// refused, but 0x7f and bytes from 0x80 up are kept as they are. The zero byte row gives its
// length, since a plain literal would end at the zero.
TEST(LoginRecord, ByteRules) {
    const std::string full(4096, 'a');
    struct Case { const char* name; std::string input; std::string login; const char* message; };
    const Case cases[] = {
        {"line", "token\n", "token", ""},
        {"crlf", "token\r\n", "token", ""},
        {"end of input", "token", "token", ""},
        {"4096 and lf", full + "\n", full, ""},
        {"4096 and crlf", full + "\r\n", full, ""},
        {"4096 and end", full, full, ""},
        {"4097", full + "a\n", "", record_invalid},
        {"high bytes", "\x80\xFF\xC3\xA9 x\n", "\x80\xFF\xC3\xA9 x", ""},
        {"spaces kept", "  a b  \n", "  a b  ", ""},
        {"tab", "a\tb\n", "", record_invalid},
        {"lone cr", "a\rb\n", "", record_invalid},
        {"cr at end", "ab\r", "", record_invalid},
        {"cr cr lf", "ab\r\r\n", "", record_invalid},
        {"zero byte", std::string("a\0b\n", 4), "", record_invalid},
        {"escape", "a\x1b\n", "", record_invalid},
        {"delete byte", "a\x7f\n", "a\x7f", ""},
        {"empty first line", "\ntoken\n", "", record_missing},
        {"crlf only", "\r\n", "", record_missing},
        {"empty input", "", "", record_missing},
    };
    ScratchDir dir;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("stdin" + std::to_string(index++), c.input);
        // Declared inside the loop, so standard input is restored before the next case redirects
        // it.
        StdinRedirect redirect;
        redirect.from_file(path);
        Options o;
        o.login_stdin = true;
        EXPECT_EQ(error_of([&] { read_login_record(o); }), c.message);
        // The login is compared only when reading succeeds; its content after a refusal is not
        // part of the contract tested here.
        if (*c.message == '\0') {
            EXPECT_EQ(o.login, c.login);
        }
    }
}

// A pipe cannot be rewound, so input taken beyond the first line must still be found by whoever
// reads stdin next. Otherwise the commands that follow the login would be lost.
TEST(LoginRecord, OnlyTheFirstLineIsConsumed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = "ravo:token\r\nfirst command\nsecond\n";
    // The 33 bytes fit in the pipe's buffer, so the write completes although nobody reads yet.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    StdinRedirect redirect;
    // Descriptor 0 now refers to the read end as well, so closing fds[0] does not close the input.
    redirect.from_fd(fds[0]);
    ::close(fds[0]);

    Options o;
    o.login_stdin = true;
    read_login_record(o);
    EXPECT_EQ(o.login, "ravo:token");
    // The commands are read through the same stdin stream, so bytes that it has already buffered
    // count as unread.
    std::string line;
    ASSERT_TRUE(read_line(stdin, line));
    EXPECT_EQ(line, "first command");
    ASSERT_TRUE(read_line(stdin, line));
    EXPECT_EQ(line, "second");
}

TEST(LoginRecord, TerminalInputIsRefused) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        // The inner block restores standard input before the terminal's descriptors are closed.
        StdinRedirect redirect;
        redirect.from_fd(terminal);
        Options o;
        o.login_stdin = true;
        // Nothing is ever typed into this terminal, so the refusal has to come before any read,
        // which would wait for input.
        EXPECT_EQ(error_of([&] { read_login_record(o); }),
                  "launcher login requires redirected standard input");
        EXPECT_TRUE(o.login.empty());
    }
    ::close(terminal);
    ::close(master);
}

// One login file: its bytes, and either the login they give or the error message. The login is
// compared only when the message is empty.
struct FileCase {
    const char* name;
    std::string bytes;
    std::string login;
    const char* message;
};

// A byte order mark is dropped only at the start, the login ends at the first LF, and spaces and
// CRs are then cut from its end but not from its front. Emptiness is judged after this, so a file
// of blanks counts as empty. The size limit applies to the whole file: "a", LF and 4095 more bytes
// make 4097 and are refused despite the short first line.
TEST(LoginFile, ReadsFirstLineAndAlwaysDeletes) {
    const std::string full(4096, 'z');
    const FileCase cases[] = {
        {"bom, text, crlf", "\xEF\xBB\xBF" "secret\r\n", "secret", ""},
        {"first line only", "one\ntwo\n", "one", ""},
        {"no line end", "one", "one", ""},
        {"trailing cr and spaces", "abc \r \r\r\n", "abc", ""},
        {"leading blanks and controls kept", "  a\tb\x01 \r\n", "  a\tb\x01", ""},
        {"bom only on the first bytes", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF", ""},
        {"4096 bytes", full, full, ""},
        {"4096 bytes ending in lf", std::string(4095, 'z') + "\n", std::string(4095, 'z'), ""},
        {"4097 bytes", full + "z", "", "--login-file: larger than 4 KiB"},
        {"4097 bytes with a short first line", "a\n" + std::string(4095, 'z'), "",
         "--login-file: larger than 4 KiB"},
        {"only spaces and cr", "  \r \r\r\n", "", "--login-file: empty"},
        {"only a bom", "\xEF\xBB\xBF", "", "--login-file: empty"},
        {"bom and crlf", "\xEF\xBB\xBF\r\n", "", "--login-file: empty"},
        {"empty file", "", "", "--login-file: empty"},
        {"empty first line", "\nsecond\n", "", "--login-file: empty"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name can be reused in every pass because the read before it has deleted the file.
        std::string path = dir.write("login", c.bytes);
        StringOutput warnings;
        std::string login;
        EXPECT_EQ(error_of([&] { login = read_login_file(path, warnings); }), c.message);
        if (*c.message == '\0') {
            EXPECT_EQ(login, c.login);
        }
        // Checked after refusals too: a file that is too large or empty is deleted just like one
        // that gave a login.
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(warnings.text(), "");
    }
}

TEST(LoginFile, WhatIsNotARegularFileIsLeftAlone) {
    ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    std::string inside = dir.write("folder/keep", "x");
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    // A directory, a missing path and a link to nothing all give the same message, and nothing is
    // removed.
    for (const std::string& path : {dir.file("folder"), dir.file("missing"), dir.file("dangling")}) {
        SCOPED_TRACE(path);
        StringOutput warnings;
        EXPECT_EQ(error_of([&] { read_login_file(path, warnings); }), "--login-file: no such file");
        EXPECT_EQ(warnings.text(), "");
    }
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
    EXPECT_TRUE(fs::exists(inside));
    // is_symlink looks at the link itself; exists would follow it and report false for a dangling
    // link.
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
}

TEST(LoginFile, LinkIsFollowedForReadingAndRemovedItself) {
    ScratchDir dir;
    std::string target = dir.write("target", "linked\n");
    fs::create_symlink(target, dir.file("link"));
    StringOutput warnings;
    EXPECT_EQ(read_login_file(dir.file("link"), warnings), "linked");
    // Only the link is deleted. The target keeps its content, even though that is where the login
    // came from.
    EXPECT_FALSE(fs::is_symlink(dir.file("link")));
    EXPECT_TRUE(fs::exists(target));
}

TEST(LoginFile, FailedDeletionWarnsAndGoesOn) {
    // A file of the process file system is a regular file that cannot be
    // removed, even by the superuser.
    std::string path = "/proc/self/comm";
    if (!fs::is_regular_file(path)) GTEST_SKIP() << "no /proc";
    StringOutput warnings;
    std::string login = read_login_file(path, warnings);
    // The content is the name of the running process, which may vary, so only its presence is
    // checked.
    EXPECT_FALSE(login.empty());
    EXPECT_EQ(warnings.text(), "warning: could not delete the login file\n");
}

TEST(LoginFile, ApplyRefusesBothInputsBeforeTouchingTheFile) {
    ScratchDir dir;
    std::string path = dir.write("login", "secret\n");
    Options o;
    o.login = "player";
    o.login_file = path;
    // With both inputs given, the call throws before it opens or deletes the file, so the user can
    // correct the options and try again.
    EXPECT_EQ(error_of([&] { apply_login_file(o); }), "use --login or --login-file, not both");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(o.login, "player");

    // With the login cleared, the same options work, which also shows that the refused call left
    // the file's content intact.
    o.login.clear();
    apply_login_file(o);
    EXPECT_EQ(o.login, "secret");
    EXPECT_FALSE(fs::exists(path));
}

TEST(LoginFile, TokenFromFileNeedsPinOrCaAfterDeletion) {
    ScratchDir dir;
    std::string path = dir.write("login", "ravo:join-token\n");
    Options o = parse_command_line({"--login-file", path});
    // Applying the file succeeds and deletes it; the token is refused only by the later check. A
    // token refused for lack of a pin or CA therefore no longer lies on disk.
    apply_login_file(o);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(error_of([&] { check_join_token_tls(o); }), token_tls_message);

    std::string upper = dir.write("upper", "RAVO:join-token\n");
    Options plain = parse_command_line({"--login-file", upper});
    apply_login_file(plain);
    EXPECT_EQ(error_of([&] { check_join_token_tls(plain); }), "");

    std::string pinned_path = dir.write("pinned", "ravo:join-token\n");
    // No connection is made, so the pin is never compared with a certificate; its presence is
    // enough for this check.
    Options pinned = parse_command_line({"--login-file", pinned_path, "--tls-pin", "sha256/x"});
    apply_login_file(pinned);
    EXPECT_EQ(error_of([&] { check_join_token_tls(pinned); }), "");
}

} // namespace
} // namespace ravo
