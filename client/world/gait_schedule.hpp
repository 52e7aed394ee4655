#pragma once

#include <cstdint>

namespace ravo {

// Where the gait schedule has the avatar t ms after it began: three
// increasing paces out along +x to x = 12, a pause, the same paces back,
// then standing at x = 0 facing -90 for good.
struct GaitStep {
    float x = 0.0f;
    float speed = 0.0f;  // the move_x input
    float heading = 90.0f;
};

GaitStep gait_at(std::uint64_t t);

} // namespace ravo
