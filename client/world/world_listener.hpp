#pragma once

#include <cstdint>

namespace ravo {

// Told by an adapter when its world is loaded (available 1) or lost
// (available 0). The adapter never owns or deletes its listener, so there
// is no virtual destructor; the protected one keeps a delete through this
// interface from compiling.
class WorldListener {
public:
    virtual void on_world(std::int32_t available, std::uint64_t world) = 0;

protected:
    WorldListener() = default;
    WorldListener(const WorldListener&) = default;
    WorldListener& operator=(const WorldListener&) = default;
    ~WorldListener() = default;
};

} // namespace ravo
