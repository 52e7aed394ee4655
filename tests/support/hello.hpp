#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/version.hpp"

namespace ravo::test {

// A client's Hello of this protocol's highest revision: `capabilities`
// offered, `profile` as the compatibility host profile, echo 0.
inline Message make_hello(std::uint64_t capabilities, std::string profile = "headless") {
    Message m;
    m.type = message_type_id(MessageType::Hello);
    m.protocol = protocol_id;
    m.revision = highest_revision;
    m.capabilities = capabilities;
    m.echo = 0;
    m.compatibility = std::move(profile);
    return m;
}

} // namespace ravo::test
