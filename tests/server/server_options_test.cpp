/*
 * Checks how the server's command line becomes a ServerOptions, what is said when it is refused,
 * how the help and version texts look, and how capability names and bits turn into each other.
 * Accepted lines go straight to parse_server_options and the resulting fields are compared;
 * refused ones go through options_error, which hands back the error text for an exact comparison.
 * The larger tests run over tables of cases and put the current case in the trace. The tests share
 * no state, so they can run alone or in any order, and no server is started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/ops/capability.hpp"
#include "server/server_options.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::server {
namespace {

// The parsed options are dropped, as only the error text is of interest here. Callers compare it
// as a whole, so the wording of a refusal is part of what these tests fix.
std::string options_error(const std::vector<std::string>& args) {
    return test::error_of([&] { parse_server_options(args); });
}

// An empty argument list is valid: the server can start without options, on loopback and without a
// TLS identity.
TEST(ServerOptions, DefaultsWithoutArguments) {
    const ServerOptions options = parse_server_options({});
    EXPECT_EQ(options.transport.host, "127.0.0.1");
    EXPECT_EQ(options.port, 30120u);
    EXPECT_EQ(options.tick_rate, 20u);
    EXPECT_TRUE(options.data_dir.empty());
    EXPECT_FALSE(options.require_tls);
    EXPECT_FALSE(options.has_identity());
    EXPECT_EQ(options.duration_ms, 0u);
}

// The options must also be valid together. --require-tls 1 is accepted only because --key-dir
// gives an identity, and --tls-cert with --tls-key is left out because that pair is refused beside
// --key-dir.
TEST(ServerOptions, EveryOptionSetsItsField) {
    const ServerOptions options = parse_server_options(
        {"--host", "127.0.0.2", "--port", "0", "--tick-rate", "120", "--capacity", "200",
         "--data", "/d", "--key-dir", "/k", "--require-tls", "1", "--allowed-hosts", "arena,studio",
         "--require", "voice,jumps", "--bots", "7", "--vehicles", "3", "--status-per-second", "9",
         "--duration-ms", "1500", "--port", "4000"});
    EXPECT_EQ(options.transport.host, "127.0.0.2");
    EXPECT_EQ(options.port, 4000u);  // a later value replaces an earlier one
    EXPECT_EQ(options.tick_rate, 120u);
    EXPECT_EQ(options.capacity, 200u);
    EXPECT_EQ(options.data_dir, "/d");
    EXPECT_EQ(options.transport.key_dir, "/k");
    EXPECT_TRUE(options.require_tls);
    // The list is split at the commas and keeps the order in which it was given.
    EXPECT_EQ(options.allowed_hosts, (std::vector<std::string>{"arena", "studio"}));
    // The names become a set of bits, so their order on the command line leaves no trace in the
    // result.
    EXPECT_EQ(options.required_capabilities, capability_bits({Capability::Voice, Capability::Jumps}));
    EXPECT_EQ(options.bots, 7u);
    EXPECT_EQ(options.vehicles, 3u);
    EXPECT_EQ(options.status_per_second, 9u);
    EXPECT_EQ(options.duration_ms, 1500u);
}

// The request field tells the caller whether to run or just print a text. Parsing goes from left
// to right and stops at the first --help or --version, so errors count only when they stand before
// it.
TEST(ServerOptions, HelpAndVersionTakeNoValue) {
    EXPECT_EQ(parse_server_options({"--help"}).request, cli::Request::help);
    EXPECT_EQ(parse_server_options({"--version"}).request, cli::Request::version);
    EXPECT_EQ(parse_server_options({}).request, cli::Request::run);
    // They end the parsing: what follows is not looked at.
    const ServerOptions options = parse_server_options({"--port", "7", "--help", "--port"});
    // The last --port has no value and would be refused with "missing value for --port" if the
    // parser got that far.
    EXPECT_EQ(options.request, cli::Request::help);
    EXPECT_EQ(parse_server_options({"--version", "--bogus"}).request, cli::Request::version);
    // What comes before them is.
    EXPECT_EQ(options_error({"--bogus", "1", "--help"}), "unknown server option: --bogus");
    // The bad value is met before --version is reached, so the error wins over the request.
    EXPECT_EQ(options_error({"--port", "x", "--version"}), "--port: invalid numeric argument");
    EXPECT_EQ(options_error({"--port", "--help"}), "--port: invalid numeric argument");  // a value, not a flag
    // The options from here on are absent from the two tests above, so their given values and
    // their defaults are both checked here.
    EXPECT_EQ(parse_server_options({"--events-per-second", "7"}).events_per_second, 7u);
    EXPECT_EQ(parse_server_options({}).events_per_second, 20u);
    EXPECT_EQ(parse_server_options({"--unjoined-per-address", "200"}).unjoined_per_address, 200u);
    EXPECT_EQ(parse_server_options({}).unjoined_per_address, 8u);
    EXPECT_EQ(parse_server_options({"--players-per-address", "500"}).players_per_address, 500u);
    EXPECT_EQ(parse_server_options({}).players_per_address, 16u);
    EXPECT_EQ(parse_server_options({"--log-lines-per-second", "100"}).log_lines_per_second, 100u);
    EXPECT_EQ(parse_server_options({}).log_lines_per_second, 2000u);
    // 64 and 1 are the two ends of the accepted range; 0 and 65 are refused in
    // ErrorsNameTheOption.
    EXPECT_EQ(parse_server_options({"--io-threads", "64"}).io_threads, 64u);
    EXPECT_EQ(parse_server_options({"--io-threads", "1"}).io_threads, 1u);
    EXPECT_EQ(parse_server_options({}).io, IoMode::automatic);
    EXPECT_EQ(parse_server_options({"--io", "uring"}).io, IoMode::uring);
    EXPECT_EQ(parse_server_options({"--io", "epoll"}).io, IoMode::epoll);
    // Since auto is also the default, it is given after epoll: the result is automatic only if the
    // later word really replaces the earlier one.
    EXPECT_EQ(parse_server_options({"--io", "epoll", "--io=auto"}).io, IoMode::automatic);
    // The cores, up to 4.
    const std::uint32_t cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known, and one thread is then
    // expected. Otherwise 2 cores give 2 threads and 16 cores give 4, so the expected value
    // depends on the machine that runs the test.
    EXPECT_EQ(parse_server_options({}).io_threads, cores == 0 ? 1u : std::min(cores, 4u));
}

TEST(ServerOptions, UsageNamesEveryOptionWithItsDefault) {
    const std::string usage = server_usage();
    for (const char* option : {"--host", "--port", "--tick-rate", "--capacity", "--data", "--key-dir",
                               "--tls-cert", "--tls-key", "--cert-addresses", "--require-tls", "--allowed-hosts",
                               "--require", "--bots", "--vehicles", "--status-per-second", "--events-per-second", "--unjoined-per-address",
                               "--log-lines-per-second", "--players-per-address", "--io-threads", "--io", "--duration-ms", "--help", "--version"}) {
        // The two spaces before and the one after make this match a whole name at its place in the
        // list. Without the last space, --io would be found in --io-threads and --require in
        // --require-tls.
        EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
    // These are looked for anywhere in the text, since options can share a default: --tick-rate
    // and --events-per-second both have 20. HelpLayout ties some of them to their option.
    for (const char* fallback : {"[127.0.0.1]", "[30120]", "[20]", "[64]", "[5]", "[0]", "[16]", "[2000]"}) {
        EXPECT_NE(usage.find(fallback), std::string::npos) << fallback;
    }
    EXPECT_EQ(server_version(), std::string("ravo-server ") + RAVO_VERSION + "\n");
}

TEST(ServerOptions, ErrorsNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        // The complete error text, limits included, so a changed limit or wording in the parser
        // needs the same change here.
        std::string message;
    };
    // Numbers fail in three ways: text that is not plain digits, such as +5, is invalid; 65536 is
    // a number but outside the limits of a port; 99999999999 is already out of range. Limits are
    // tried one step outside, as with 9 and 121 for 10 to 120. The --cert-addresses rows carry
    // --key-dir because without it that complaint would come instead; their names break DNS rules,
    // for example a label of 64 characters where 63 is the most. The last rows are options that
    // are valid alone but not in that combination.
    const Case cases[] = {
        {{"--port"}, "missing value for --port"},
        {{"--bogus", "1"}, "unknown server option: --bogus"},
        {{"--port", "65536"}, "--port: numeric argument outside limits (0 to 65535)"},
        {{"--port", "+5"}, "--port: invalid numeric argument"},
        {{"--port", ""}, "--port: invalid numeric argument"},
        {{"--port", "99999999999"}, "--port: numeric argument out of range"},
        {{"--tick-rate", "9"}, "--tick-rate: numeric argument outside limits (10 to 120)"},
        {{"--tick-rate", "121"}, "--tick-rate: numeric argument outside limits (10 to 120)"},
        {{"--capacity", "0"}, "--capacity: numeric argument outside limits (1 to 10000)"},
        {{"--unjoined-per-address", "0"}, "--unjoined-per-address: numeric argument outside limits (1 to 256)"},
        {{"--unjoined-per-address", "257"}, "--unjoined-per-address: numeric argument outside limits (1 to 256)"},
        {{"--players-per-address", "0"}, "--players-per-address: numeric argument outside limits (1 to 10000)"},
        {{"--io-threads", "0"}, "--io-threads: numeric argument outside limits (1 to 64)"},
        {{"--io-threads", "65"}, "--io-threads: numeric argument outside limits (1 to 64)"},
        {{"--io", "poll"}, "--io: expected auto, uring or epoll"},
        {{"--io", ""}, "--io: expected auto, uring or epoll"},
        {{"--log-lines-per-second", "1000001"},
         "--log-lines-per-second: numeric argument outside limits (1 to 1000000)"},
        {{"--require-tls", "2"}, "--require-tls: numeric argument outside limits (0 to 1)"},
        {{"--require", "voice,warp"}, "--require: unknown capability: warp"},
        {{"--require", "voice,"}, "--require: empty capability name"},
        {{"--allowed-hosts", "Arena"}, "--allowed-hosts: comma-separated host profiles of 1..64 of a-z 0-9 . _ / -"},
        {{"--allowed-hosts", "a,,b"}, "--allowed-hosts: comma-separated host profiles of 1..64 of a-z 0-9 . _ / -"},
        {{"--data", ""}, "--data: a directory is needed"},
        {{"--cert-addresses", "127.0.0.1"}, "--cert-addresses needs --key-dir"},
        {{"--cert-addresses", "127.0.0.1", "--tls-cert", "c", "--tls-key", "k"}, "--cert-addresses needs --key-dir"},
        {{"--key-dir", "k", "--cert-addresses", ""}, "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", "a,,b"},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", "10.0.0.256"},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", "-game.example"},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", "game_1.example"},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", "game.example."},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--key-dir", "k", "--cert-addresses", std::string(64, 'a') + ".example"},
         "--cert-addresses: comma-separated IPv4 addresses or DNS names"},
        {{"--require-tls", "1"}, "--require-tls needs a TLS identity (--key-dir or --tls-cert/--tls-key)"},
        {{"--tls-cert", "c.pem"}, "--tls-cert needs --tls-key"},
        {{"--tls-key", "k.pem"}, "--tls-key needs --tls-cert"},
        {{"--key-dir", "k", "--tls-cert", "c", "--tls-key", "k"},
         "choose --key-dir or --tls-cert/--tls-key, not both"},
    };
    for (const Case& c : cases) {
        // The trace names a case by its first argument, so each row needs at least one: front() of
        // an empty vector is undefined.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(options_error(c.args), c.message);
    }
}

// Every option takes its value after '=' as well, the same value as the
// next word gives it.
TEST(ServerOptions, NameEqualsValue) {
    struct Case {
        std::vector<std::string> args;
        // A predicate instead of an expected value, because the fields have different types and
        // some rows look at two of them.
        std::function<bool(const ServerOptions&)> holds;
    };
    // Only the first '=' separates name from value: --tls-cert=c=1.pem gives the value c=1.pem.
    const Case cases[] = {
        {{"--host=127.0.0.2"}, [](const ServerOptions& o) { return o.transport.host == "127.0.0.2"; }},
        {{"--port=0"}, [](const ServerOptions& o) { return o.port == 0; }},
        {{"--tick-rate=120"}, [](const ServerOptions& o) { return o.tick_rate == 120; }},
        {{"--capacity=200"}, [](const ServerOptions& o) { return o.capacity == 200; }},
        {{"--data=/d"}, [](const ServerOptions& o) { return o.data_dir == "/d"; }},
        {{"--key-dir=/k"}, [](const ServerOptions& o) { return o.transport.key_dir == "/k"; }},
        {{"--tls-cert=c=1.pem", "--tls-key=k.pem"},
         [](const ServerOptions& o) { return o.transport.tls_cert == "c=1.pem" && o.transport.tls_key == "k.pem"; }},
        {{"--key-dir=/k", "--require-tls=1"}, [](const ServerOptions& o) { return o.require_tls; }},
        {{"--key-dir=/k", "--cert-addresses=10.1.2.3,game.example,Play-1.Example.org"},
         [](const ServerOptions& o) {
             // Addresses and DNS names may be mixed in one list, and capital letters are kept as
             // written.
             return o.transport.cert_addresses ==
                    std::vector<std::string>{"10.1.2.3", "game.example", "Play-1.Example.org"};
         }},
        {{"--allowed-hosts=arena,studio"},
         [](const ServerOptions& o) { return o.allowed_hosts == std::vector<std::string>{"arena", "studio"}; }},
        {{"--require=voice,jumps"}, [](const ServerOptions& o) {
             return o.required_capabilities == capability_bits({Capability::Voice, Capability::Jumps});
         }},
        {{"--bots=7"}, [](const ServerOptions& o) { return o.bots == 7; }},
        {{"--vehicles=3"}, [](const ServerOptions& o) { return o.vehicles == 3; }},
        {{"--status-per-second=9"}, [](const ServerOptions& o) { return o.status_per_second == 9; }},
        {{"--events-per-second=7"}, [](const ServerOptions& o) { return o.events_per_second == 7; }},
        {{"--log-lines-per-second=100"}, [](const ServerOptions& o) { return o.log_lines_per_second == 100; }},
        {{"--unjoined-per-address=200"}, [](const ServerOptions& o) { return o.unjoined_per_address == 200; }},
        {{"--players-per-address=500"}, [](const ServerOptions& o) { return o.players_per_address == 500; }},
        {{"--duration-ms=1500"}, [](const ServerOptions& o) { return o.duration_ms == 1500; }},
        // the two forms mixed, the later value winning
        {{"--port=1", "--port", "2", "--port=3"}, [](const ServerOptions& o) { return o.port == 3; }},
        // a value that looks like an option is a value
        {{"--key-dir", "--port=5"}, [](const ServerOptions& o) { return o.transport.key_dir == "--port=5" && o.port == 30120; }},
        // "--name=" is an empty value: the next word is not taken for it
        {{"--key-dir=", "--bots", "3"}, [](const ServerOptions& o) { return o.transport.key_dir.empty() && o.bots == 3; }},
        // "--" ends the options
        {{"--bots=1", "--"}, [](const ServerOptions& o) { return o.bots == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_TRUE(c.holds(parse_server_options(c.args)));
    }
    // The refusals are those of the two-word form.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--port=65536"}, "--port: numeric argument outside limits (0 to 65535)"},
        {{"--port="}, "--port: invalid numeric argument"},
        {{"--data="}, "--data: a directory is needed"},
        {{"--host="}, "--host: an IPv4 address is needed"},
        {{"--require=warp"}, "--require: unknown capability: warp"},
        {{"--bogus=1"}, "unknown server option: --bogus"},
        {{"--bots", "1", "2"}, "unknown server option: 2"},
        {{"--", "--bots"}, "unknown server option: --bots"},
        {{"--help=1"}, "--help takes no value"},
        {{"--bots=1", "--version=x", "--port"}, "--version takes no value"},
    };
    // In the row with 1 and 2 after --bots, the 2 stands where a name is expected and is reported
    // as an unknown option. After "--" even a known name such as --bots is refused. In the last
    // row the value given to --version is reported, not the --port without a value behind it.
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(options_error(args), message);
    }
}

// The help is made from the same table: tidy lines of at most 79 columns,
// the synopsis first, every default where the option is.
TEST(ServerOptions, HelpLayout) {
    const std::string usage = server_usage();
    // rfind with position 0 can match only at the very start, so this is a test for a prefix and
    // does not search the rest of the text.
    EXPECT_EQ(usage.rfind("usage: ravo-server [--name value]...\n       ravo-server --help | --version\n\n", 0), 0u);
    // Descriptions start at column 30, counted from 0: here 2 spaces, 14 characters of option and
    // range, and 14 spaces of padding.
    EXPECT_NE(usage.find("\n  --port 0-65535              listening port, 0 picks a free one [30120]\n"),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("\n  --require-tls 0|1           refuse plain connections [0]\n"), std::string::npos);
    // Two spaces, the 19 characters of the name, a space and the 8 of the range fill all 30
    // columns. With no gap left, the description moves to the next line, indented by 30.
    EXPECT_NE(usage.find("\n  --events-per-second 1-100000\n                              event lines"),
              std::string::npos);
    // The two flags stand next to each other and show neither a value range nor a default in
    // brackets.
    EXPECT_NE(usage.find("\n  --help                      print this text and exit\n"
                         "  --version                   print the version and exit\n"),
              std::string::npos);
    EXPECT_EQ(usage.find("--bash-completion"), std::string::npos);  // for the build, not shown
    std::size_t start = 0;
    while (start < usage.size()) {
        const std::size_t end = usage.find('\n', start);
        // This must stop the test: with no newline found, end is npos, end + 1 wraps to 0, and the
        // loop would start again from the top forever. It also requires the text to end with a
        // newline.
        ASSERT_NE(end, std::string::npos);
        // end - start is the length of the line without its newline.
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
        // Looks for trailing spaces at the last character before the newline. An empty line has no
        // such character, so its newline is looked at instead, which passes; end - 1 would belong
        // to the line before.
        EXPECT_NE(usage[end - (end > start ? 1 : 0)], ' ') << usage.substr(start, end - start);
        start = end + 1;
    }
}

// A profile has 1 to 64 characters, and the length is tried on both sides of the upper limit.
TEST(ServerOptions, HostProfileRule) {
    EXPECT_TRUE(is_host_profile("a"));
    EXPECT_TRUE(is_host_profile("headless"));
    EXPECT_TRUE(is_host_profile("studio/2.1_x-y"));
    EXPECT_FALSE(is_host_profile(""));
    // '-' and '_' are allowed inside a name, as studio/2.1_x-y shows, but not as its first
    // character.
    EXPECT_FALSE(is_host_profile("-a"));
    EXPECT_FALSE(is_host_profile("_a"));
    EXPECT_FALSE(is_host_profile("A"));
    EXPECT_FALSE(is_host_profile(std::string(65, 'a')));
    EXPECT_TRUE(is_host_profile(std::string(64, 'a')));
}

TEST(Capabilities, NamesRoundTrip) {
    // Spells out all eleven names, so a new capability or a renamed one has to be entered here as
    // well.
    EXPECT_EQ(capability_list(known_capabilities),
              "marker,gameplay,shared-world,player-tags,jumps,world-readiness,vehicles,"
              "verified-spawn,voice,content,account-login");
    EXPECT_EQ(parse_capability_list(capability_list(known_capabilities)), known_capabilities);
    // The names come out in the fixed order of the full list, jumps before voice, whatever order
    // the bits were given in.
    EXPECT_EQ(capability_list(capability_bits({Capability::Voice, Capability::Jumps})), "jumps,voice");
    EXPECT_EQ(capability_list(0), "");
}

// Every bit has its own name, the one --require takes; anything but a
// single known bit has none.
TEST(Capabilities, NameOfEachBit) {
    struct Case {
        // The whole mask handed to capability_name, which may have no bit, one bit or several set.
        std::uint64_t bits;
        std::string_view name;
    };
    // The eleven known bits come first. The rows with an empty name are no bit at all, two single
    // bits that are not known, and two known bits together, which are a set and so have no single
    // name.
    const Case cases[] = {
        {capability_bit(Capability::Marker), "marker"},
        {capability_bit(Capability::Gameplay), "gameplay"},
        {capability_bit(Capability::SharedWorldFrame), "shared-world"},
        {capability_bit(Capability::PlayerTags), "player-tags"},
        {capability_bit(Capability::Jumps), "jumps"},
        {capability_bit(Capability::WorldReadiness), "world-readiness"},
        {capability_bit(Capability::Vehicles), "vehicles"},
        {capability_bit(Capability::VerifiedSpawn), "verified-spawn"},
        {capability_bit(Capability::Voice), "voice"},
        {capability_bit(Capability::Content), "content"},
        {capability_bit(Capability::AccountLogin), "account-login"},
        {0, ""},
        {0x800, ""},  // the first bit above the known ones
        {std::uint64_t{1} << 63, ""},
        {capability_bits({Capability::Marker, Capability::Gameplay}), ""},
    };
    for (const Case& c : cases) {
        // The mask is printed as a decimal number, so a failure in the 0x800 row shows 2048.
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(capability_name(c.bits), c.name);
        // Rows that expect no name have nothing to parse back; for the others the name must lead
        // to exactly the bit it came from.
        if (!c.name.empty()) {
            EXPECT_EQ(parse_capability_list(c.name), c.bits);
        }
    }
}

} // namespace
} // namespace ravo::server
