/*
 * Checks the per-address limit on status queries and the JSON text of the answer. The times are
 * passed in as milliseconds, so refilling and forgetting are tested without waiting.
 */
#include <gtest/gtest.h>

#include "server/event_log.hpp"
#include "server/status_service.hpp"

namespace ravo::server {
namespace {

TEST(StatusLimiter, AdmitsTheRatePerAddress) {
    StatusLimiter limiter(3);
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_FALSE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.2", 1000));  // another address has its own bucket
    EXPECT_FALSE(limiter.admit("10.0.0.1", 1300));  // 0.9 of a query refilled
    // Another 100 ms add 0.3 to the 0.9 that the refused query left in place. That makes 1.2,
    // enough for one.
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1400));
    // The 3600 ms since the last query would refill 10.8, but only three are admitted.
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_FALSE(limiter.admit("10.0.0.1", 5000));  // refills up to the rate, not beyond
}

TEST(StatusLimiter, ForgetsIdleAddresses) {
    StatusLimiter limiter(1);
    for (int i = 0; i < 100; ++i) {
        limiter.admit("10.0.1." + std::to_string(i), 1000);
    }
    EXPECT_EQ(limiter.tracked_addresses(), 100u);
    // The call to admit itself drops the hundred addresses idle for 19 seconds, leaving the new
    // one.
    limiter.admit("10.0.2.1", 20000);
    EXPECT_EQ(limiter.tracked_addresses(), 1u);
}

TEST(StatusText, IsAJsonObject) {
    EXPECT_EQ(status_text("ravo-server", 20, 1234),
              "{\"name\":\"ravo-server\",\"tick_rate\":20,\"uptime_ms\":1234}");
    EXPECT_EQ(status_text("a\"b", 10, 0), "{\"name\":\"a\\\"b\",\"tick_rate\":10,\"uptime_ms\":0}");
}

} // namespace
} // namespace ravo::server
