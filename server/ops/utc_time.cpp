/*
 * Turns wall-clock milliseconds into UTC text by splitting them into a whole second and a
 * remainder of 0 to 999. The text up to the second is kept in the writer, so further calls within
 * that second only add the milliseconds.
 */
#include "server/ops/utc_time.hpp"

#include <ctime>

namespace ravo::server {
namespace {

// Rounds down where plain division rounds towards zero: -1 ms belongs to second -1 with 999 ms
// left, not to second 0 with a negative remainder.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// Fills from the right with leading zeros, so 7 at width 2 gives "07", and moves the caller's
// pointer past the field.
void put_digits(char*& out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}

// "YYYY-MM-DDTHH:MM:SS" of a second since the epoch, into `out` (20 bytes
// with the terminating zero).
void format_second(std::int64_t second, char* out) {
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    put_digits(out, parts.tm_year + 1900, 4);
    *out++ = '-';
    put_digits(out, parts.tm_mon + 1, 2);
    *out++ = '-';
    put_digits(out, parts.tm_mday, 2);
    *out++ = 'T';
    put_digits(out, parts.tm_hour, 2);
    *out++ = ':';
    put_digits(out, parts.tm_min, 2);
    *out++ = ':';
    put_digits(out, parts.tm_sec, 2);
    *out = '\0';
}

} // namespace

std::int64_t wall_clock_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string utc_time_text(std::int64_t unix_ms) {
    std::string text;
    UtcTimeWriter().append(text, unix_ms);
    return text;
}

void UtcTimeWriter::append(std::string& out, std::int64_t unix_ms) {
    const std::int64_t second = floor_div(unix_ms, 1000);
    // No quotient by 1000 can equal the initial INT64_MIN, so the first call fills the prefix.
    if (second != second_) {
        second_ = second;
        format_second(second, prefix_);
    }
    const std::int64_t millis = unix_ms - second * 1000;
    out += prefix_;
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += 'Z';
}

} // namespace ravo::server
