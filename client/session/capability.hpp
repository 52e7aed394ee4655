#pragma once

#include <cstdint>

#include "shared/protocol/message/capability.hpp"

namespace ravo {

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
