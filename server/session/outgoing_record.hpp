#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravo::server {

// One encoded record for the peer (an answer, a view update, a notice)
// and, when it may be superseded by a newer one while still queued, its key.
// An update shared with other viewers keeps only its own head in `payload`;
// the rest is `shared`, in the tick's records (valid while the tick lasts).
struct OutgoingRecord {
    std::string payload;
    std::string_view shared;
    std::uint64_t key = 0;

    // The whole record.
    std::string whole() const { return payload + std::string(shared); }
};

} // namespace ravo::server
