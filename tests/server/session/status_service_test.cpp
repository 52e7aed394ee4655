/*
 * Checks that status_text writes its three values as a JSON object and escapes a quote inside the
 * name.
 */
#include <gtest/gtest.h>

#include "server/session/status_service.hpp"

namespace ravo::server {
namespace {

TEST(StatusText, IsAJsonObject) {
    EXPECT_EQ(status_text("ravo-server", 20, 1234),
              "{\"name\":\"ravo-server\",\"tick_rate\":20,\"uptime_ms\":1234}");
    EXPECT_EQ(status_text("a\"b", 10, 0), "{\"name\":\"a\\\"b\",\"tick_rate\":10,\"uptime_ms\":0}");
}

} // namespace
} // namespace ravo::server
