#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace ravo {

// Builds one event line in a buffer that keeps its capacity from line to
// line: '{"event":"name"', then ',"key":value' per member, then '}' and a
// line feed. Keys and event names are the program's own words and are
// written unescaped.
class EventLine {
public:
    void begin(std::string_view event);
    void add_unsigned(std::string_view key, std::uint64_t value);
    void add_signed(std::string_view key, std::int64_t value);
    // An unsigned integer between double quotes.
    void add_quoted(std::string_view key, std::uint64_t value);
    void add_bool(std::string_view key, bool value);
    // printf "%g" with precision 6 (float arguments convert exactly).
    // A non-finite value is written as null, so the line stays valid JSON.
    void add_float(std::string_view key, double value);
    // A JSON-escaped text between double quotes.
    void add_text(std::string_view key, std::string_view value);
    // Bytes between double quotes without escaping: fixed words only.
    void add_raw_text(std::string_view key, std::string_view value);
    // Bytes appended as they are, with no separator.
    void add_raw_bytes(std::string_view bytes);
    // Closes the line and returns it, line feed included.
    std::string_view finish();

private:
    void add_key(std::string_view key);
    std::string buffer_;
};

// Writes one whole line to this thread's event stream (standard output
// unless redirect_events changed it) and flushes it when the stream is
// standard output. Never raises: once the stream has failed (a reader that
// closed its pipe) it stays failed and later lines are dropped.
void write_event_line(std::string_view line);

// Sends this thread's event lines to `stream` (null: drop them) until the
// object is destroyed, then back to where they went before. A program with
// many sessions on one thread points the writers at one session's file while
// it works on that session.
class RedirectEvents {
public:
    explicit RedirectEvents(std::ostream* stream) noexcept;
    ~RedirectEvents();
    RedirectEvents(const RedirectEvents&) = delete;
    RedirectEvents& operator=(const RedirectEvents&) = delete;

private:
    std::ostream* previous_;
};

} // namespace ravo
