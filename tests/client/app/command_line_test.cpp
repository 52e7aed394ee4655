/*
 * Checks how client arguments become Options, and which exact message each refused argument gives,
 * from single numbers through whole command lines to the commands of a script. The table tests run
 * each row under a SCOPED_TRACE that names it, and a refusal is compared as the text error_of
 * returns for the call. The messages of parse_number appear again among the refusals of the whole
 * parser, so a change of wording shows in both tables. append_commands and append_commands_file
 * add to a vector that the caller owns.
 */
#include "client/app/command_line.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/app/parse_number.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/error_of.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using Args = std::vector<std::string>;
using Commands = std::vector<std::string>;

using test::error_of;
using test::ScratchDir;

// The parsed Options are dropped, since the callers want the refusal alone.
std::string command_line_error(const Args& args) {
    return error_of([&] { parse_command_line(args); });
}

// Both limits are inclusive: 0 and 1 pass for 0..1, and 65535 for 1..65535. Leading zeros carry no
// weight, so the long run of zeros before 7 still reads as 7, and a check on the number of digits
// would break that row.
TEST(ParseNumber, AcceptsDigitsWithinLimits) {
    struct Case { const char* text; std::uint32_t min, max, expected; };
    const Case cases[] = {
        {"0", 0, 1, 0},
        {"1", 0, 1, 1},
        {"01", 0, 1, 1},
        {"0000000000000000000000007", 0, 10, 7},
        {"65535", 1, 65535, 65535},
        {"4294967295", 0, 4294967295u, 4294967295u},
        {"600000", 0, 600000, 600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_number(c.text, c.min, c.max), c.expected);
    }
}

// The rows fix the order of three checks: characters, then size, then the caller's limits. With
// the limits 1..65535, 99999999999 is too large for 32 bits and gives the stoul message, while
// 65536 fits 32 bits and gives the limits message. 4294967296, one above the largest 32-bit value,
// must be refused even where unsigned long has 64 bits.
TEST(ParseNumber, RefusesWithExactMessages) {
    // The text is a std::string so that the row holding "1" and a NUL keeps both bytes. As a C
    // string it would end at the NUL and read as the valid number 1.
    struct Case { std::string text; std::uint32_t min, max; const char* message; };
    const Case cases[] = {
        {"", 0, 10, "invalid numeric argument"},
        {"+5", 0, 10, "invalid numeric argument"},
        {"-5", 0, 10, "invalid numeric argument"},
        {" 5", 0, 10, "invalid numeric argument"},
        {"5 ", 0, 10, "invalid numeric argument"},
        {"0x10", 0, 100, "invalid numeric argument"},
        {"1.5", 0, 10, "invalid numeric argument"},
        {"1e3", 0, 10000, "invalid numeric argument"},
        {std::string("1\0", 2), 0, 10, "invalid numeric argument"},
        // Characters are checked before the size: a bad character after
        // many digits is still an invalid argument.
        {"99999999999x", 0, 10, "invalid numeric argument"},
        {"4294967296", 0, 4294967295u, "stoul argument out of range"},
        {"99999999999", 1, 65535, "stoul argument out of range"},
        {"18446744073709551616", 0, 10, "stoul argument out of range"},
        {"0", 1, 65535, "numeric argument outside limits"},
        {"65536", 1, 65535, "numeric argument outside limits"},
        {"2", 0, 1, "numeric argument outside limits"},
        {"99", 100, 30000, "numeric argument outside limits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of([&] { parse_number(c.text, c.min, c.max); }), c.message);
    }
}

TEST(CommandLine, DefaultsWithoutArguments) {
    Options o = parse_command_line({});
    EXPECT_EQ(o.port, 30120u);
    EXPECT_EQ(o.duration_ms, 4000u);
    EXPECT_EQ(o.repeat, 1u);
    EXPECT_EQ(o.timeout_ms, 2000u);
    EXPECT_EQ(o.adapter, AdapterKind::Marker);
    EXPECT_FALSE(o.query || o.shared_world);
    // Zero can only mean that the option was not given, as --reload-ms refuses 0. The same goes
    // for ui_overlay below.
    EXPECT_EQ(o.reload_ms, 0u);
    EXPECT_EQ(o.transport_options.transport, "tcp");
    EXPECT_EQ(o.transport_options.host, "127.0.0.1");
    EXPECT_EQ(o.transport_options.timeout_ms, 0u);
    EXPECT_FALSE(o.transport_options.tls);
    EXPECT_TRUE(o.login.empty() && o.login_file.empty() && o.host_profile.empty());
    EXPECT_FALSE(o.vehicles || o.interactive || o.login_stdin);
    EXPECT_EQ(o.vehicle_drive, 0.0f);
    EXPECT_TRUE(o.commands.empty());
    EXPECT_EQ(o.ui_overlay, 0u);
    EXPECT_EQ(o.ui_idle_ms, 120000u);
    EXPECT_FALSE(o.voice_requested || o.voice || o.ui_script || o.ui_keep_profiles);
    EXPECT_EQ(o.voice_backend, "wasapi");
    EXPECT_TRUE(o.voice_mode.empty());
    EXPECT_TRUE(o.voice_listen.empty());
    EXPECT_TRUE(o.native_hud);
    EXPECT_TRUE(o.content_cache.empty());
}

// Arguments are read as name and value pairs, so a last name without a value is refused, and a
// leading "30120" is taken for an unknown name. Names must match exactly: other case, the "=" form
// and the short form are unknown. Many numeric rows lie one step outside a limit, such as 65536
// for the port or 99 for a timeout that starts at 100.
TEST(CommandLine, RefusesWithExactMessages) {
    struct Case { Args args; const char* message; };
    // One character more than the 64 allowed. The profile rows also show that the first character
    // is judged more narrowly than the rest: "-a", "_a", ".a" and "/a" are refused, yet
    // "a.b_c/d-9" is accepted in SetsEveryField.
    const std::string long_profile(65, 'a');
    const Case cases[] = {
        {{"--port"}, "missing value"},
        {{"--port", "5", "--vehicles"}, "missing value"},
        {{"--bogus"}, "missing value"},  // the last name is not looked at
        {{"--bogus", "1"}, "unknown client option"},
        {{"--Port", "1"}, "unknown client option"},
        {{"--port=5", "1"}, "unknown client option"},
        {{"-p", "1"}, "unknown client option"},
        {{"30120", "--port"}, "unknown client option"},
        {{"--port", "0"}, "numeric argument outside limits"},
        {{"--port", "65536"}, "numeric argument outside limits"},
        {{"--port", "+5"}, "invalid numeric argument"},
        {{"--port", " 5"}, "invalid numeric argument"},
        {{"--port", ""}, "invalid numeric argument"},
        {{"--port", "99999999999"}, "stoul argument out of range"},
        {{"--vehicles", "2"}, "numeric argument outside limits"},
        {{"--vehicle-drive", "81"}, "numeric argument outside limits"},
        {{"--vehicle-drive", "2.5"}, "invalid numeric argument"},
        {{"--duration-ms", "3600001"}, "numeric argument outside limits"},
        {{"--repeat", "0"}, "numeric argument outside limits"},
        {{"--repeat", "1001"}, "numeric argument outside limits"},
        {{"--reload-ms", "0"}, "numeric argument outside limits"},
        {{"--reload-ms", "3600001"}, "numeric argument outside limits"},
        {{"--shared-world", "yes"}, "invalid numeric argument"},
        {{"--query", "-1"}, "invalid numeric argument"},
        {{"--timeout-ms", "99"}, "numeric argument outside limits"},
        {{"--timeout-ms", "30001"}, "numeric argument outside limits"},
        {{"--login-stdin", "3"}, "numeric argument outside limits"},
        {{"--tls", "true"}, "invalid numeric argument"},
        {{"--interactive", "2"}, "numeric argument outside limits"},
        {{"--voice", "2"}, "numeric argument outside limits"},
        {{"--native-hud", "x"}, "invalid numeric argument"},
        {{"--voice-tone", "20001"}, "numeric argument outside limits"},
        {{"--voice-listen", "0"}, "numeric argument outside limits"},
        {{"--voice-listen", "20001"}, "numeric argument outside limits"},
        {{"--ui-overlay", "0"}, "numeric argument outside limits"},
        {{"--ui-overlay", "4294967296"}, "stoul argument out of range"},
        {{"--ui-script", "2"}, "numeric argument outside limits"},
        {{"--ui-idle-ms", "86400001"}, "numeric argument outside limits"},
        {{"--ui-keep-profiles", "2"}, "numeric argument outside limits"},
        {{"--host-profile", ""}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "-a"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "_a"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", ".a"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "/a"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "A"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "a b"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "a+b"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", "caf\xC3\xA9"}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--host-profile", long_profile}, "--host-profile: 1..64 of a-z 0-9 . _ / -"},
        {{"--voice-backend", "WASAPI"}, "--voice-backend: wasapi or mock"},
        {{"--voice-backend", ""}, "--voice-backend: wasapi or mock"},
        {{"--voice-mode", "on"}, "--voice-mode: off, open or ptt"},
        {{"--adapter", "Marker"}, "unknown adapter"},
        {{"--adapter", "walking"}, "unknown adapter"},
        {{"--commands-file", "/nonexistent/commands.txt"}, "cannot read commands file"},
        {{"--commands-file", "/"}, "cannot read commands file"},
        {{"--login", "ravo:abc"}, "join tokens are passed with --login-file, never on the command line"},
        {{"--login", "ravo:"}, "join tokens are passed with --login-file, never on the command line"},
        // The first refused option stops parsing.
        {{"--port", "0", "--bogus", "1"}, "numeric argument outside limits"},
        {{"--bogus", "1", "--port", "0"}, "unknown client option"},
    };
    for (const auto& c : cases) {
        std::string trace;
        // The brackets make empty and padded arguments visible in a failure: the port row with a
        // leading space prints as "[--port] [ 5]".
        for (const auto& a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(command_line_error(c.args), c.message);
    }
}

// Many values sit exactly on a limit, as the accepted counterparts of the refused rows: 100 for
// --timeout-ms, 1000 for --repeat, 80 for --vehicle-drive. Where a default exists the value
// differs from it, so an option that was parsed but not stored would fail here. The TLS options
// and the commands have tests of their own.
TEST(CommandLine, SetsEveryField) {
    Options o = parse_command_line({
        "--port", "00065535", "--vehicles", "01", "--host-profile", "a.b_c/d-9",
        "--vehicle-drive", "80", "--duration-ms", "0", "--repeat", "1000",
        "--reload-ms", "3600000", "--shared-world", "1", "--host", "--weird",
        "--transport", "tarn", "--pin", "p", "--token-file", "t", "--query", "1",
        "--timeout-ms", "100", "--login-stdin", "1", "--login", "RAVO:plain",
        "--login-file", "/tmp/x", "--interactive", "1", "--voice", "0",
        "--voice-backend", "mock", "--voice-mode", "ptt", "--voice-settings", "s",
        "--native-hud", "0", "--keys-file", "k", "--content-cache", "c",
        "--voice-tone", "20000", "--voice-listen", "1", "--voice-listen", "20000",
        "--ui-overlay", "4294967295", "--ui-host", "h", "--ui-script", "1",
        "--ui-evidence", "e", "--ui-idle-ms", "86400000", "--chat-log", "l",
        "--ui-keep-profiles", "1", "--adapter", "walking-marker"});
    EXPECT_EQ(o.port, 65535u);
    EXPECT_TRUE(o.vehicles);
    EXPECT_EQ(o.host_profile, "a.b_c/d-9");
    EXPECT_EQ(o.vehicle_drive, 80.0f);
    EXPECT_EQ(o.duration_ms, 0u);
    EXPECT_EQ(o.repeat, 1000u);
    EXPECT_EQ(o.reload_ms, 3600000u);
    EXPECT_TRUE(o.shared_world);
    EXPECT_EQ(o.transport_options.host, "--weird");  // a value is taken unchanged
    EXPECT_EQ(o.transport_options.transport, "tarn");
    EXPECT_EQ(o.transport_options.pin, "p");
    EXPECT_EQ(o.transport_options.token_file, "t");
    EXPECT_TRUE(o.query);
    EXPECT_EQ(o.timeout_ms, 100u);
    EXPECT_EQ(o.transport_options.timeout_ms, 0u);  // copied only when querying
    EXPECT_TRUE(o.login_stdin);
    EXPECT_EQ(o.login, "RAVO:plain");  // the prefix is case-sensitive
    EXPECT_EQ(o.login_file, "/tmp/x");
    EXPECT_TRUE(o.interactive);
    // Set by the presence of --voice, whatever its value: "--voice 0" differs from no --voice at
    // all, where both flags are false.
    EXPECT_TRUE(o.voice_requested);
    EXPECT_FALSE(o.voice);
    EXPECT_EQ(o.voice_backend, "mock");
    EXPECT_EQ(o.voice_mode, "ptt");
    EXPECT_EQ(o.voice_settings, "s");
    EXPECT_FALSE(o.native_hud);
    EXPECT_EQ(o.keys_file, "k");
    EXPECT_EQ(o.content_cache, "c");
    EXPECT_EQ(o.voice_tone, 20000.0);
    // Repeated --voice-listen values collect in the order given, unlike the port or the adapter,
    // where the last one wins.
    EXPECT_EQ(o.voice_listen, (std::vector<double>{1.0, 20000.0}));
    EXPECT_EQ(o.ui_overlay, 4294967295u);
    EXPECT_EQ(o.ui_host, "h");
    EXPECT_TRUE(o.ui_script);
    EXPECT_EQ(o.ui_evidence, "e");
    EXPECT_EQ(o.ui_idle_ms, 86400000u);
    EXPECT_EQ(o.chat_log, "l");
    EXPECT_TRUE(o.ui_keep_profiles);
    EXPECT_EQ(o.adapter, AdapterKind::WalkingMarker);
}

TEST(CommandLine, LaterValuesReplaceEarlierOnes) {
    Options o = parse_command_line({"--port", "1", "--port", "2", "--adapter", "gait-marker",
                                    "--adapter", "marker", "--vehicles", "1", "--vehicles", "0"});
    EXPECT_EQ(o.port, 2u);
    EXPECT_EQ(o.adapter, AdapterKind::Marker);
    EXPECT_FALSE(o.vehicles);

    EXPECT_EQ(parse_command_line({"--adapter", "limited"}).adapter, AdapterKind::Limited);
    EXPECT_EQ(parse_command_line({"--adapter", "gait-marker"}).adapter, AdapterKind::GaitMarker);
    // Marker is also the default, so falling back to the default would pass the check above. Here
    // the last value is not the default and must have been taken itself.
    Options w = parse_command_line({"--adapter", "limited", "--adapter", "walking-marker"});
    EXPECT_EQ(w.adapter, AdapterKind::WalkingMarker);
}

// A pin or a CA turns TLS on without --tls, so either one alone is enough.
TEST(CommandLine, VoiceFlagsAndTlsSwitches) {
    Options v = parse_command_line({"--voice", "1"});
    EXPECT_TRUE(v.voice_requested && v.voice);

    Options pin = parse_command_line({"--tls-pin", "sha256/x"});
    EXPECT_TRUE(pin.transport_options.tls);
    EXPECT_EQ(pin.transport_options.tls_pin, "sha256/x");

    Options ca = parse_command_line({"--tls-ca", "system"});
    EXPECT_TRUE(ca.transport_options.tls);
    EXPECT_EQ(ca.transport_options.tls_ca, "system");

    // --tls 0 after a pin turns the flag off; the pin stays.
    Options off = parse_command_line({"--tls-pin", "sha256/x", "--tls", "0"});
    EXPECT_FALSE(off.transport_options.tls);
    EXPECT_EQ(off.transport_options.tls_pin, "sha256/x");

    EXPECT_TRUE(parse_command_line({"--tls", "1"}).transport_options.tls);
}

// Empty pieces vanish, and only the spaces in front of a piece are removed. "a; b;;  c ;" gives
// "a", "b" and "c " with its trailing space kept. A piece of nothing but spaces is dropped, while
// " \t " leaves "\t ", which counts as a command.
TEST(Commands, SplitsAtSemicolons) {
    struct Case { const char* text; Commands expected; };
    const Case cases[] = {
        {"a; b;;  c ;", {"a", "b", "c "}},
        {";; a ;b;", {"a ", "b"}},
        {"", {}},
        {";", {}},
        {"   ", {}},
        {"  ;  ", {}},
        {"say hello world", {"say hello world"}},
        {"\ta", {"\ta"}},           // only spaces are removed from the front
        {" \t ", {"\t "}},
        {"pause 100;go", {"pause 100", "go"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Commands commands;
        append_commands(c.text, commands);
        EXPECT_EQ(commands, c.expected);
    }
}

// Each line loses a byte order mark at its front, on later lines too, and the carriage returns and
// spaces at its end; a trailing tab stays. Leading spaces stay as well, so "  # not a comment" is
// a command, while a # right after the mark starts a comment. Half a mark is ordinary text, and a
// last line without a newline still counts.
TEST(Commands, FileLinesAreCleanedAndFiltered) {
    ScratchDir dir;
    struct Case { std::string bytes; Commands expected; };
    // The mark and "first" are separate literals because a hex escape takes in every hex digit
    // that follows, and the f would join \xBF. The NUL row gives its lengths, 9 bytes in and 8
    // out, since the text would otherwise end at the NUL.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "first\r\n\r\n# comment\r\nsecond  \r\n   \r\n\xEF\xBB\xBF" "third\r\r\nlast",
         {"first", "second", "third", "last"}},
        {"  # not a comment\n#comment\n\xEF\xBB\xBF#bom comment\n", {"  # not a comment"}},
        {"", {}},
        {"\n\n\n", {}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"a\tb\t\r\n", {"a\tb\t"}},
        {"x\r y\n", {"x\r y"}},
        {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // The trace above reads index before it is increased here, so its number matches the
        // file's: row 0 is "commands0".
        std::string path = dir.write("commands" + std::to_string(index++), c.bytes);
        Commands commands;
        append_commands_file(path, commands);
        EXPECT_EQ(commands, c.expected);
    }
}

// --commands and --commands-file feed one list in command-line order. Naming the same file twice
// runs its lines in twice, as nothing removes duplicates.
TEST(Commands, OptionsAppendInOrder) {
    ScratchDir dir;
    std::string file = dir.write("script", "two\nthree\n");
    Options o = parse_command_line(
        {"--commands", "one", "--commands-file", file, "--commands", "four;five", "--commands-file", file});
    EXPECT_EQ(o.commands, (Commands{"one", "two", "three", "four", "five", "two", "three"}));
}

TEST(Commands, UnreadableFilesAreRefused) {
    ScratchDir dir;
    Commands commands;
    for (const std::string& path : {dir.file("missing"), dir.file("")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_of([&] { append_commands_file(path, commands); }),
                  "cannot read commands file");
    }
    // Both refusals were given this same vector, so it being empty shows that neither left a
    // command behind.
    EXPECT_TRUE(commands.empty());
}

} // namespace
} // namespace ravo
