#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/protocol/message/message.hpp"
#include "shared/protocol/wire/record_reader.hpp"
#include "shared/protocol/wire/record_writer.hpp"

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

// Checks the message's extensions in their fixed order (spatial,
// compatibility, tag player, player tag, vehicle transform, vehicle identity,
// vehicle control, vehicle relocation, jump) and returns the exact size of
// all of them. Raises ProtocolError for the first one the receiver would
// refuse.
std::size_t extensions_size(const Message& message);

// Writes the message's extensions in that order and returns the cursor after
// them. Only for a message that extensions_size accepted, into exactly
// extensions_size bytes.
RecordWriter write_extensions(const Message& message, RecordWriter writer) noexcept;

} // namespace ravo
