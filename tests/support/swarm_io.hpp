#pragma once

// The ravo-swarm the end-to-end tests run. ctest runs the swarm's test
// programs once more for each I/O path, with RAVO_TEST_SWARM_IO set to
// "uring" or "epoll": the program is then a wrapper that puts "--io MODE"
// before the options (not before a command such as merge). Where io_uring
// is refused (containers, seccomp), the uring run skips every test and
// says why.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/net/uring/uring_probe.hpp"

namespace ravo::test {

// The I/O path asked for: "uring", "epoll", or empty for the default.
inline std::string swarm_io_mode() {
    const char* mode = std::getenv("RAVO_TEST_SWARM_IO");
    return mode == nullptr ? std::string() : std::string(mode);
}

inline std::string swarm_program() {
    const std::string mode = swarm_io_mode();
    if (mode.empty()) return std::string(RAVO_BIN_DIR) + "/ravo-swarm";
    return std::string(RAVO_SWARM_IO_DIR) + "/" + mode + "/ravo-swarm";
}

class SwarmIoCheck final : public ::testing::Environment {
public:
    void SetUp() override {
        if (swarm_io_mode() != "uring") return;
        const std::string why = net::uring_refusal();
        if (!why.empty()) GTEST_SKIP() << "io_uring refused: " << why;
    }
};

inline ::testing::Environment* const swarm_io_check = ::testing::AddGlobalTestEnvironment(new SwarmIoCheck);

}  // namespace ravo::test
