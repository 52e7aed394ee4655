/*
 * Checks the loopback helpers themselves: a connected pair carries payloads both ways, and the two
 * waiting helpers give up after their time limit instead of hanging a test.
 */
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

namespace ravo::test {
namespace {

TEST(Loopback, PairCarriesPayloadsBothWays) {
    auto pair = make_loopback_pair();
    pair->client_connection->send("hello");
    pair->server_connection->send("welcome");
    ASSERT_TRUE(pair->pump_until([&] {
        return pair->server.received.size() == 1 && pair->client.received.size() == 1;
    }));
    EXPECT_EQ(pair->server.received[0], "hello");
    EXPECT_EQ(pair->client.received[0], "welcome");
}

TEST(Loopback, AcceptWithinGivesUpWhenNobodyConnects) {
    LoopbackServer server = listen_loopback();
    EXPECT_GT(server.port, 0);
    // A timeout is reported as a null connection, not as an exception, so callers check the
    // pointer before using it.
    EXPECT_EQ(accept_within(*server.endpoint, std::chrono::milliseconds(20)), nullptr);
}

TEST(Loopback, PumpUntilReportsAConditionThatNeverHolds) {
    auto pair = make_loopback_pair();
    EXPECT_FALSE(pair->pump_until([] { return false; }, std::chrono::milliseconds(20)));
}

} // namespace
} // namespace ravo::test
