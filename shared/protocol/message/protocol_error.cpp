/*
 * Throws with a text that std::runtime_error copies, so the pointer need not outlive the call.
 */
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo {

void raise_protocol_error(const char* message) {
    throw ProtocolError(message);
}

} // namespace ravo
