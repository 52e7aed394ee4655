#pragma once

// Telling records apart by their type, for the codec and for the stores
// that route what arrives.

#include "shared/protocol/message/message.hpp"

namespace ravo {

inline bool is_type(const Message& m, MessageType type) noexcept {
    return m.type == message_type_id(type);
}

// EntityEnter or EntityUpdate: the records that carry an entity's state.
inline bool is_entity_record(const Message& m) noexcept {
    return is_type(m, MessageType::EntityEnter) || is_type(m, MessageType::EntityUpdate);
}

// EntityRetireA or EntityRetireB.
inline bool is_entity_retire(const Message& m) noexcept {
    return is_type(m, MessageType::EntityRetireA) || is_type(m, MessageType::EntityRetireB);
}

} // namespace ravo
