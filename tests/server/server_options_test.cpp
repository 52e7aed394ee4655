#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/ops/capability.hpp"
#include "server/server_options.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::server {
namespace {

std::string options_error(const std::vector<std::string>& args) {
    return test::error_of([&] { parse_server_options(args); });
}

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
    EXPECT_EQ(options.allowed_hosts, (std::vector<std::string>{"arena", "studio"}));
    EXPECT_EQ(options.required_capabilities, capability_bits({Capability::Voice, Capability::Jumps}));
    EXPECT_EQ(options.bots, 7u);
    EXPECT_EQ(options.vehicles, 3u);
    EXPECT_EQ(options.status_per_second, 9u);
    EXPECT_EQ(options.duration_ms, 1500u);
}

TEST(ServerOptions, HelpAndVersionTakeNoValue) {
    EXPECT_TRUE(parse_server_options({"--help"}).show_help);
    EXPECT_TRUE(parse_server_options({"--version"}).show_version);
    // They end the parsing: what follows is not looked at.
    const ServerOptions options = parse_server_options({"--port", "7", "--help", "--port"});
    EXPECT_TRUE(options.show_help);
    EXPECT_FALSE(options.show_version);
    EXPECT_EQ(options_error({"--port", "--help"}), "--port: invalid numeric argument");  // a value, not a flag
    EXPECT_EQ(parse_server_options({"--events-per-second", "7"}).events_per_second, 7u);
    EXPECT_EQ(parse_server_options({}).events_per_second, 20u);
    EXPECT_EQ(parse_server_options({"--unjoined-per-address", "200"}).unjoined_per_address, 200u);
    EXPECT_EQ(parse_server_options({}).unjoined_per_address, 8u);
    EXPECT_EQ(parse_server_options({"--players-per-address", "500"}).players_per_address, 500u);
    EXPECT_EQ(parse_server_options({}).players_per_address, 16u);
    EXPECT_EQ(parse_server_options({"--log-lines-per-second", "100"}).log_lines_per_second, 100u);
    EXPECT_EQ(parse_server_options({}).log_lines_per_second, 2000u);
}

TEST(ServerOptions, UsageNamesEveryOptionWithItsDefault) {
    const std::string usage = server_usage();
    for (const char* option : {"--host", "--port", "--tick-rate", "--capacity", "--data", "--key-dir",
                               "--tls-cert", "--tls-key", "--require-tls", "--allowed-hosts", "--require",
                               "--bots", "--vehicles", "--status-per-second", "--events-per-second", "--unjoined-per-address",
                               "--log-lines-per-second", "--players-per-address", "--duration-ms", "--help", "--version"}) {
        EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
    for (const char* fallback : {"[127.0.0.1]", "[30120]", "[20]", "[64]", "[5]", "[0]", "[16]", "[2000]"}) {
        EXPECT_NE(usage.find(fallback), std::string::npos) << fallback;
    }
    EXPECT_EQ(server_version(), std::string("ravo-server ") + RAVO_VERSION + "\n");
}

TEST(ServerOptions, ErrorsNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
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
        {{"--log-lines-per-second", "1000001"},
         "--log-lines-per-second: numeric argument outside limits (1 to 1000000)"},
        {{"--require-tls", "2"}, "--require-tls: numeric argument outside limits (0 to 1)"},
        {{"--require", "voice,warp"}, "--require: unknown capability: warp"},
        {{"--require", "voice,"}, "--require: empty capability name"},
        {{"--allowed-hosts", "Arena"}, "--allowed-hosts: comma-separated host profiles of 1..64 of a-z 0-9 . _ / -"},
        {{"--allowed-hosts", "a,,b"}, "--allowed-hosts: comma-separated host profiles of 1..64 of a-z 0-9 . _ / -"},
        {{"--data", ""}, "--data: a directory is needed"},
        {{"--require-tls", "1"}, "--require-tls needs a TLS identity (--key-dir or --tls-cert/--tls-key)"},
        {{"--tls-cert", "c.pem"}, "--tls-cert needs --tls-key"},
        {{"--tls-key", "k.pem"}, "--tls-key needs --tls-cert"},
        {{"--key-dir", "k", "--tls-cert", "c", "--tls-key", "k"},
         "choose --key-dir or --tls-cert/--tls-key, not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(options_error(c.args), c.message);
    }
}

TEST(ServerOptions, HostProfileRule) {
    EXPECT_TRUE(is_host_profile("a"));
    EXPECT_TRUE(is_host_profile("headless"));
    EXPECT_TRUE(is_host_profile("studio/2.1_x-y"));
    EXPECT_FALSE(is_host_profile(""));
    EXPECT_FALSE(is_host_profile("-a"));
    EXPECT_FALSE(is_host_profile("_a"));
    EXPECT_FALSE(is_host_profile("A"));
    EXPECT_FALSE(is_host_profile(std::string(65, 'a')));
    EXPECT_TRUE(is_host_profile(std::string(64, 'a')));
}

TEST(Capabilities, NamesRoundTrip) {
    EXPECT_EQ(capability_list(known_capabilities),
              "marker,gameplay,shared-world,player-tags,jumps,world-readiness,vehicles,"
              "verified-spawn,voice,content,account-login");
    EXPECT_EQ(parse_capability_list(capability_list(known_capabilities)), known_capabilities);
    EXPECT_EQ(capability_list(capability_bits({Capability::Voice, Capability::Jumps})), "jumps,voice");
    EXPECT_EQ(capability_list(0), "");
}

// Every bit has its own name, the one --require takes; anything but a
// single known bit has none.
TEST(Capabilities, NameOfEachBit) {
    struct Case {
        std::uint64_t bits;
        std::string_view name;
    };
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
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(capability_name(c.bits), c.name);
        if (!c.name.empty()) {
            EXPECT_EQ(parse_capability_list(c.name), c.bits);
        }
    }
}

} // namespace
} // namespace ravo::server
