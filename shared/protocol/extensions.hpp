#pragma once

#include <cstdint>
#include <string>

#include "shared/protocol/message.hpp"
#include "shared/protocol/record_reader.hpp"

namespace ravo {

// Extension tags.
enum class ExtensionTag : std::uint8_t {
    Spatial = 1,
    PlayerTag = 2,
    TagPlayer = 3,
    Jump = 4,
    VehicleTransform = 5,
    VehicleIdentity = 6,
    VehicleControl = 7,
    Compatibility = 8,
    VehicleRelocation = 9,
};

// Handles one received extension whose `size` value bytes follow at the
// reader's position (the caller has checked that they remain): checks it
// against the message's type and what is already present, fills its fields
// and leaves the reader after the value. Unknown tags are skipped.
void decode_extension(Message& message, std::uint8_t tag, std::size_t size, RecordReader& reader);

// Checks after all extensions: vehicle identity or control without a
// transform, relocation without a transform, a non-finite entity pose.
void check_extension_consistency(const Message& message);

// Appends the message's extensions in their fixed order: spatial,
// compatibility, tag player, player tag, vehicle transform, vehicle
// identity, vehicle control, vehicle relocation, jump.
void encode_extensions(const Message& message, std::string& out);

} // namespace ravo
