#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shared/text/event_line.hpp"
#include "server/ops/address_limiter.hpp"
#include "server/ops/token_bucket.hpp"
#include "server/ops/utc_time.hpp"

namespace ravo::server {

// What a line a peer can cause tells of: "joined" and "left" (connection),
// "login", the lines of commands (command), "status", and "rejected" and
// "dropped" (failure).
enum class EventKind { connection, login, command, status, failure };

// How an EventLog buffers and limits.
struct EventLogSettings {
    std::size_t buffer_bytes = 1u << 20;       // lines waiting for a slow reader
    std::uint32_t address_per_second = 20;     // a peer's lines per address, sustained
    std::uint32_t address_burst = 1000;        // and at once
    std::uint32_t lines_per_second = 2000;     // every peer's lines together (a second's worth at once)
    std::int64_t (*wall_ms)() = &wall_clock_ms;   // the "time" member
    std::uint64_t (*steady_ms)() = nullptr;       // the rate limit; nullptr: now_ms
};

// Writes the server's event lines to standard output (or another stream).
// Every line gets "time" (UTC, milliseconds) right after "event", and bytes
// that are not part of well-formed UTF-8 (a peer's text) become U+FFFD, so
// that every line is strict JSON.
//
// Writing never blocks the server: a pipe or socket is switched to
// non-blocking mode (and back when the log is destroyed), and what it does
// not take at once waits in a buffer of `buffer_bytes`. When that is full,
// lines are dropped and counted; as soon as output moves again one
// {"event":"dropped_events","time":...,"count":N} line follows. A failed
// stream (reader gone) is left alone; writing an event never raises.
//
// The lines a peer can cause (write with an address and a kind) are limited
// per address (`address_burst` at once, then `address_per_second`) and all
// together (`lines_per_second`). Lines held back are counted by kind; in
// every second in which any were, one line reports them:
// {"event":"suppressed_events","time":...,"count":N,"connections":N,
// "logins":N,"commands":N,"queries":N,"failures":N} (count is their sum).
class EventLog {
public:
    explicit EventLog(std::FILE* out = stdout);
    EventLog(std::FILE* out, const EventLogSettings& settings);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void write(EventLine& line);
    // A line that the peer at `address` (its host, without port) caused.
    void write(EventLine& line, std::string_view address, EventKind kind);
    // The last line of a stopping server, after the report of lines held
    // back, if any: when the buffer is full it waits
    // up to a second for the reader to make room, so that the line is not
    // dropped for a reader that is merely slow.
    void write_last(EventLine& line);

    // Writes what the buffer holds, as far as the output takes it, reports
    // the lines held back once a second, and sweeps a bounded part of the
    // per-address table. The server calls it on every turn of its loop.
    void flush();

    std::size_t buffered_bytes() const { return buffer_.size() - sent_; }
    std::uint64_t dropped_lines() const { return dropped_total_; }
    std::size_t tracked_addresses() const { return limiter_.tracked_addresses(); }
    std::uint64_t suppressed_lines() const { return suppressed_total_; }

private:
    std::uint64_t steady_now() const;
    // The "suppressed_events" line, when a second has passed since the last
    // (or at once: `now_or_never`) and anything was held back.
    void report_suppressed(std::uint64_t now, bool now_or_never);
    // Appends the line with its time; false (and counted) when it does not fit.
    bool enqueue(std::string_view line);
    void append_timed(std::string_view line);
    void append_dropped_count();
    void drain();
    // Writes, waiting for the output, until at most `target` bytes are
    // buffered or `limit_ms` passed.
    void drain_until(std::size_t target, std::uint64_t limit_ms);

    int fd_ = -1;
    int restore_flags_ = -1;   // the descriptor's flags before the log changed them
    bool failed_ = false;
    EventLogSettings settings_;
    std::string buffer_;       // bytes [sent_, size) still to be written
    std::size_t sent_ = 0;
    std::uint64_t dropped_ = 0;        // lines dropped since the last report
    std::uint64_t dropped_total_ = 0;
    UtcTimeWriter time_;
    AddressLimiter limiter_;
    TokenBucket all_peers_;                     // every peer's lines together
    std::uint64_t suppressed_[5] = {};          // held back since the last report, by kind
    bool any_suppressed_ = false;
    std::uint64_t suppressed_total_ = 0;
    std::uint64_t report_ms_ = 0;               // the last report (or the start)
};

} // namespace ravo::server
