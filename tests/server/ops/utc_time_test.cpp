/*
 * Checks the text made from milliseconds since 1970, by single calls and by one writer reused
 * across seconds.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/ops/utc_time.hpp"

namespace ravo::server {
namespace {

TEST(UtcTimeText, MillisecondsInUtc) {
    EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(utc_time_text(1797642123456), "2026-12-19T01:02:03.456Z");
    // 2000 is a leap year because 400 divides it; 7 ms is padded to 007.
    EXPECT_EQ(utc_time_text(951782400007), "2000-02-29T00:00:00.007Z");
    EXPECT_EQ(utc_time_text(4102444799999), "2099-12-31T23:59:59.999Z");
    // Seconds round down: -1 ms is second -1 plus 999 ms.
    EXPECT_EQ(utc_time_text(-1), "1969-12-31T23:59:59.999Z");
}

TEST(UtcTimeText, WriterFollowsTheSecond) {
    UtcTimeWriter writer;
    std::string out;
    writer.append(out, 1797642123999);
    out += ' ';
    writer.append(out, 1797642124000);
    out += ' ';
    writer.append(out, 1797642123000);  // the clock was set back
    EXPECT_EQ(out, "2026-12-19T01:02:03.999Z 2026-12-19T01:02:04.000Z 2026-12-19T01:02:03.000Z");
}

} // namespace
} // namespace ravo::server
