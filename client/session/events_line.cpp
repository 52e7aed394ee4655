#include "client/session/events_line.hpp"

#include <charconv>
#include <cmath>
#include <iostream>

#include "shared/text/json_escape.hpp"

namespace ravo {

namespace {

template <typename Number>
void append_number(std::string& out, Number value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

thread_local std::ostream* event_stream = &std::cout;

} // namespace

void EventLine::begin(std::string_view event) {
    buffer_.clear();
    buffer_.append("{\"event\":\"", 10);
    buffer_.append(event);
    buffer_.push_back('"');
}

void EventLine::add_key(std::string_view key) {
    buffer_.append(",\"", 2);
    buffer_.append(key);
    buffer_.append("\":", 2);
}

void EventLine::add_unsigned(std::string_view key, std::uint64_t value) {
    add_key(key);
    append_number(buffer_, value);
}

void EventLine::add_signed(std::string_view key, std::int64_t value) {
    add_key(key);
    append_number(buffer_, value);
}

void EventLine::add_quoted(std::string_view key, std::uint64_t value) {
    add_key(key);
    buffer_.push_back('"');
    append_number(buffer_, value);
    buffer_.push_back('"');
}

void EventLine::add_bool(std::string_view key, bool value) {
    add_key(key);
    if (value) {
        buffer_.append("true", 4);
    } else {
        buffer_.append("false", 5);
    }
}

void EventLine::add_float(std::string_view key, double value) {
    add_key(key);
    if (!std::isfinite(value)) {
        buffer_.append("null", 4);
        return;
    }
    // "%g" with precision 6 never needs more than 13 characters
    // ("-1.23457e-308"); the buffer leaves room to spare.
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    buffer_.append(digits, result.ptr);
}

void EventLine::add_text(std::string_view key, std::string_view value) {
    add_key(key);
    buffer_.push_back('"');
    append_json_escaped(buffer_, value);
    buffer_.push_back('"');
}

void EventLine::add_raw_text(std::string_view key, std::string_view value) {
    add_key(key);
    buffer_.push_back('"');
    buffer_.append(value);
    buffer_.push_back('"');
}

void EventLine::add_raw_bytes(std::string_view bytes) {
    buffer_.append(bytes);
}

std::string_view EventLine::finish() {
    buffer_.append("}\n", 2);
    return buffer_;
}

void write_event_line(std::string_view line) {
    // A failed stream ignores both calls; its exception mask is never set by
    // this program, so neither raises.
    std::ostream* stream = event_stream;
    if (stream == nullptr) {
        return;
    }
    stream->write(line.data(), static_cast<std::streamsize>(line.size()));
    if (stream == &std::cout) {
        stream->flush();
    }
}

RedirectEvents::RedirectEvents(std::ostream* stream) noexcept : previous_(event_stream) {
    event_stream = stream;
}

RedirectEvents::~RedirectEvents() {
    event_stream = previous_;
}

} // namespace ravo
