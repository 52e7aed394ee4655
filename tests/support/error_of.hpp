#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "shared/protocol/message/protocol_error.hpp"

namespace ravo::test {

// Runs `action` and returns the message of what it raises, or an empty text
// when nothing is raised. What is raised must be a ProtocolError when
// `protocol` is true, otherwise any other standard exception (a ProtocolError
// is only for what a peer must not send); the test fails for the other kind.
template <typename Action>
std::string error_of(Action&& action, bool protocol = false) {
    try {
        action();
    } catch (const ProtocolError& error) {
        EXPECT_TRUE(protocol) << "unexpected ProtocolError: " << error.what();
        return error.what();
    } catch (const std::exception& error) {
        EXPECT_FALSE(protocol) << "expected a ProtocolError: " << error.what();
        return error.what();
    }
    return {};
}

} // namespace ravo::test
