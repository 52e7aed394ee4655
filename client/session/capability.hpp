#pragma once

#include <cstdint>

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

constexpr std::uint64_t capability_bit(Capability capability) noexcept {
    return static_cast<std::uint64_t>(capability);
}

constexpr bool has_capability(std::uint64_t set, Capability capability) noexcept {
    return (set & capability_bit(capability)) != 0;
}

// What this client offers by itself (the adapter's own bits are added by the
// session): Gameplay, PlayerTags and AccountLogin with a login,
// SharedWorldFrame with a shared world frame, WorldReadiness with both, and
// Vehicles with both and vehicles asked for.
constexpr std::uint64_t capability_offer(bool has_login, bool shared_world,
                                         bool vehicles) noexcept {
    std::uint64_t offer = 0;
    if (has_login) {
        offer |= capability_bit(Capability::Gameplay) |
                 capability_bit(Capability::PlayerTags) |
                 capability_bit(Capability::AccountLogin);
    }
    if (shared_world) {
        offer |= capability_bit(Capability::SharedWorldFrame);
    }
    if (has_login && shared_world) {
        offer |= capability_bit(Capability::WorldReadiness);
    }
    if (has_login && shared_world && vehicles) {
        offer |= capability_bit(Capability::Vehicles);
    }
    return offer;
}

} // namespace ravo
