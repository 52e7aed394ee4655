#pragma once

#include <cstdint>
#include <string>

namespace ravo::server {

// Milliseconds of the system's wall clock since the Unix epoch.
std::int64_t wall_clock_ms();

// "2026-12-19T01:02:03.456Z": a wall-clock time in milliseconds since the
// Unix epoch as UTC, with milliseconds.
std::string utc_time_text(std::int64_t unix_ms);

// Appends utc_time_text(unix_ms) to a buffer; the date and time of day are
// worked out once per second, not once per call.
class UtcTimeWriter {
public:
    void append(std::string& out, std::int64_t unix_ms);

private:
    std::int64_t second_ = INT64_MIN;
    char prefix_[24] = {};  // "YYYY-MM-DDTHH:MM:SS" of second_
};

} // namespace ravo::server
