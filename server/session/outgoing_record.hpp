#pragma once

#include <cstdint>
#include <string>

namespace ravo::server {

// One encoded record for the peer (an answer, a view update, a notice)
// and, when it may be superseded by a newer one while still queued, its key.
struct OutgoingRecord {
    std::string payload;
    std::uint64_t key = 0;
};

} // namespace ravo::server
