/*
 * Assembles a JSON object in one string: `begin` opens it with the event member, the member
 * methods write a comma and key through `key` and then the value, and `finish` closes it. Because
 * the comma comes before the key, `begin` has to run first, and members belong before `finish`,
 * which does not reopen the line.
 */
#include "shared/text/event_line.hpp"

#include <charconv>
#include <cmath>

#include "shared/text/json_escape.hpp"

namespace ravo {

namespace {

template <typename Number>
void append_number(std::string& out, Number value) {
    // The longest 64-bit values take 20 characters (18446744073709551615, or a sign and 19
    // digits), so the conversion cannot run out of room and its error code needs no check.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

} // namespace

EventLine& EventLine::begin(std::string_view event) {
    buffer_.clear();
    finished_ = false;
    buffer_.append("{\"event\":\"", 10);
    buffer_.append(event);
    buffer_.push_back('"');
    return *this;
}

void EventLine::key(std::string_view name) {
    buffer_.append(",\"", 2);
    buffer_.append(name);
    buffer_.append("\":", 2);
}

EventLine& EventLine::number(std::string_view name, std::uint64_t value) {
    key(name);
    append_number(buffer_, value);
    return *this;
}

EventLine& EventLine::signed_number(std::string_view name, std::int64_t value) {
    key(name);
    append_number(buffer_, value);
    return *this;
}

EventLine& EventLine::quoted_number(std::string_view name, std::uint64_t value) {
    key(name);
    buffer_.push_back('"');
    append_number(buffer_, value);
    buffer_.push_back('"');
    return *this;
}

EventLine& EventLine::flag(std::string_view name, bool value) {
    key(name);
    if (value) {
        buffer_.append("true", 4);
    } else {
        buffer_.append("false", 5);
    }
    return *this;
}

EventLine& EventLine::real(std::string_view name, double value) {
    key(name);
    // JSON has no spelling for infinity or NaN, which to_chars would write as words. A finite
    // 1234567.0 becomes 1.23457e+06.
    if (!std::isfinite(value)) {
        buffer_.append("null", 4);
        return *this;
    }
    // "%g" with precision 6 never needs more than 13 characters
    // ("-1.23457e-308"); the buffer leaves room to spare.
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    buffer_.append(digits, result.ptr);
    return *this;
}

EventLine& EventLine::text(std::string_view name, std::string_view value) {
    key(name);
    buffer_.push_back('"');
    append_json_escaped(buffer_, value);
    buffer_.push_back('"');
    return *this;
}

// A quote, backslash or control byte in the value would break the line; such values need `text`.
EventLine& EventLine::raw_text(std::string_view name, std::string_view value) {
    key(name);
    buffer_.push_back('"');
    buffer_.append(value);
    buffer_.push_back('"');
    return *this;
}

// A caller adding a whole member this way supplies its comma and key too.
EventLine& EventLine::raw_bytes(std::string_view bytes) {
    buffer_.append(bytes);
    return *this;
}

std::string_view EventLine::finish() {
    if (!finished_) {
        buffer_.append("}\n", 2);
        finished_ = true;
    }
    // The view points into the buffer, so the next `begin` or append makes it stale.
    return buffer_;
}

} // namespace ravo
