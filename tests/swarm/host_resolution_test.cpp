/*
 * Checks which host texts are accepted by their form alone, and how a host becomes an IPv4 address
 * with a port or an error naming it. The localhost case needs a machine that resolves that name
 * over IPv4.
 */
#include <gtest/gtest.h>

#include <string>

#include "swarm/options/host_resolution.hpp"
#include "tests/support/error_of.hpp"

namespace ravo::swarm {
namespace {

TEST(HostResolutionTest, NamesAndAddressesAreToldFromEverythingElse) {
    // Digits and dots alone must form a full IPv4 address, so 10.0.0 is refused, while a label
    // such as 1a may start with a digit. One final dot after a name is accepted.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"10.0.0.10", true},
        {"localhost", true},
        {"ravo-server", true},
        {"ravo-server.load.svc.cluster.local", true},
        {"ravo-server.load.svc.cluster.local.", true},
        {"1a.example", true},
        {"", false},
        {".", false},
        {"::1", false},
        {"[::1]", false},
        {"10.0.0.300", false},
        {"10.0.0", false},
        {"a..b", false},
        {"-a.example", false},
        {"a-.example", false},
        {"a_b.example", false},
        {"a b", false},
        {"host:30120", false},
    };
    for (const auto& [host, accepted] : cases) {
        EXPECT_EQ(is_host_name_or_ipv4(host), accepted) << "'" << host << "'";
    }
    EXPECT_TRUE(is_host_name_or_ipv4(std::string(63, 'a') + ".example"));
    EXPECT_FALSE(is_host_name_or_ipv4(std::string(64, 'a') + ".example"));
    // Grows ten characters at a time to 250, then to 257 with the ending. Its labels are short, so
    // the total length alone gets it refused.
    std::string long_name;
    while (long_name.size() < 250) long_name += "abcdefghi.";
    EXPECT_FALSE(is_host_name_or_ipv4(long_name + "example"));
}

TEST(HostResolutionTest, ANumericAddressIsTakenAsItIs) {
    const platform::Ipv4Address address = resolve_host("10.1.2.3", 30120);
    EXPECT_EQ(address.address, 0x0A010203u);
    EXPECT_EQ(address.port, 30120);
}

TEST(HostResolutionTest, LocalhostResolvesToItsIpv4Address) {
    const platform::Ipv4Address address = resolve_host("localhost", 7);
    EXPECT_EQ(address.address >> 24, 127u);
    EXPECT_EQ(address.port, 7);
}

TEST(HostResolutionTest, WhatCannotBeReachedOverIpv4IsRefusedByName) {
    EXPECT_EQ(test::error_of([] { (void)resolve_host("::1", 7); }),
              "--host: '::1' has only IPv6 addresses (ravo-swarm connects over IPv4)");
    // The .invalid domain is reserved and never resolves. Just the start of the message is
    // compared, as the reason after it may differ between systems.
    const std::string error = test::error_of([] { (void)resolve_host("ravo-server.invalid", 7); });
    EXPECT_EQ(error.rfind("--host: cannot resolve 'ravo-server.invalid': ", 0), 0u) << error;
}

} // namespace
} // namespace ravo::swarm
