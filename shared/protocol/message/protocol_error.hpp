#pragma once

#include <stdexcept>

namespace ravo {

// Raised whenever the peer sends bytes or records that must not be accepted.
// Adds nothing to std::runtime_error; what() carries a fixed English message.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ProtocolError(message); out of line so that the codec's fast paths
// stay small.
[[noreturn]] void raise_protocol_error(const char* message);

} // namespace ravo
