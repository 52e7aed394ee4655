#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "shared/protocol/message/message.hpp"

namespace ravo {

// The interface contract of this system's adapters.
inline constexpr std::uint64_t adapter_contract = 2;

// The local avatar's pose as the adapter saw it at sample_ms.
struct PoseSample {
    Pose pose{};
    std::uint64_t sample_ms = 0;
    std::uint64_t world = 0;
    bool valid = false;
};

// What an adapter says about itself; name views a static text.
struct AdapterInfo {
    std::string_view name;
    std::uint64_t contract = 0;
    std::uint64_t capabilities = 0;
};

// Who a vehicle is, as given when it is bound in the world.
struct VehicleIdentity {
    std::uint64_t entity = 0;
    std::uint64_t model_key = 0;
    std::uint64_t spawn = 0;
};

// A driven vehicle's condition. Each value is 1000 when intact.
struct VehicleCondition {
    std::array<std::int32_t, 3> values{};
    bool wrecked = false;
    std::uint64_t model_key = 0;
    bool valid = false;
};

} // namespace ravo
