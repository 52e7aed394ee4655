#pragma once

#include <cstddef>

namespace ravo::platform {

// A stretch of bytes to write, one of the ranges of a gathered write.
struct ByteRange {
    const char* data = nullptr;
    std::size_t size = 0;
};

} // namespace ravo::platform
