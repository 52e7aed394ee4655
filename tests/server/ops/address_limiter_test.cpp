#include <gtest/gtest.h>

#include <string>

#include "server/ops/address_limiter.hpp"

namespace ravo::server {
namespace {

TEST(AddressLimiter, AdmitsTheRatePerAddress) {
    AddressLimiter limiter(3, 3);
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1000));
    EXPECT_FALSE(limiter.admit("10.0.0.1", 1000));
    EXPECT_TRUE(limiter.admit("10.0.0.2", 1000));  // another address has its own bucket
    EXPECT_FALSE(limiter.admit("10.0.0.1", 1300));  // 0.9 of a query refilled
    EXPECT_TRUE(limiter.admit("10.0.0.1", 1400));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 5000));
    EXPECT_FALSE(limiter.admit("10.0.0.1", 5000));  // refills up to the burst, not beyond
    EXPECT_FALSE(limiter.admit("10.0.0.1", 4000));  // a clock that goes back refills nothing
}

TEST(AddressLimiter, ABurstAboveTheRateIsTakenAtOnceThenTheRate) {
    AddressLimiter limiter(2, 5);
    int admitted = 0;
    for (int i = 0; i < 10; ++i) {
        admitted += limiter.admit("10.0.0.1", 0) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 5);
    EXPECT_FALSE(limiter.admit("10.0.0.1", 499));
    EXPECT_TRUE(limiter.admit("10.0.0.1", 500));
}

// Forgetting a full bucket changes nothing, and no sweep looks at more
// addresses than it is given: 65536 idle addresses go over many calls.
TEST(AddressLimiter, TheSweepForgetsFullBucketsABoundedNumberAtATime) {
    AddressLimiter limiter(1, 1);
    for (int i = 0; i < 1000; ++i) {
        limiter.admit("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 1000);
    }
    const std::size_t tracked = limiter.tracked_addresses();
    EXPECT_EQ(tracked, 1000u);  // the sweeps during the admits found nothing full
    limiter.sweep(1500, 300);  // half refilled: nothing is full
    EXPECT_EQ(limiter.tracked_addresses(), tracked);
    limiter.sweep(2000, 300);
    EXPECT_EQ(limiter.tracked_addresses(), tracked - 300);
    for (int i = 0; i < 10 && limiter.tracked_addresses() > 0; ++i) {
        limiter.sweep(2000, 300);
    }
    EXPECT_EQ(limiter.tracked_addresses(), 0u);
    // An address forgotten starts again with a full bucket.
    EXPECT_TRUE(limiter.admit("10.0.0.1", 2000));
    EXPECT_FALSE(limiter.admit("10.0.0.1", 2000));
}

} // namespace
} // namespace ravo::server
