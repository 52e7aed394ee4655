#pragma once

#include <cstdint>
#include <initializer_list>

namespace ravo {

// Capability bits: offered in a Hello, granted in a Welcome. A server may
// grant only bits that were offered.
enum class Capability : std::uint64_t {
    Marker = 0x1,            // the adapter shows markers
    Gameplay = 0x2,          // login and commands; results and notices
    SharedWorldFrame = 0x4,  // entity records carry one world frame
    PlayerTags = 0x8,        // player tag and tag player extensions
    Jumps = 0x10,            // jump extensions; ClientState reports jumps
    WorldReadiness = 0x20,   // the server enforces world readiness
    Vehicles = 0x40,         // vehicle extensions; the vehicle store exists
    VerifiedSpawn = 0x80,    // verified spawn placement
    Voice = 0x100,           // voice records
    Content = 0x200,         // content chunks
    AccountLogin = 0x400,    // account join tokens
};

// Every bit above.
inline constexpr std::uint64_t known_capabilities = 0x7FF;

constexpr std::uint64_t capability_bit(Capability capability) noexcept {
    return static_cast<std::uint64_t>(capability);
}

constexpr std::uint64_t capability_bits(std::initializer_list<Capability> capabilities) noexcept {
    std::uint64_t set = 0;
    for (const Capability capability : capabilities) set |= capability_bit(capability);
    return set;
}

constexpr bool has_capability(std::uint64_t set, Capability capability) noexcept {
    return (set & capability_bit(capability)) != 0;
}

} // namespace ravo
