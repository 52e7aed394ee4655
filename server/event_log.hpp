#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shared/text/event_line.hpp"
#include "server/address_limiter.hpp"
#include "server/utc_time.hpp"

namespace ravo::server {

// How an EventLog buffers and limits.
struct EventLogSettings {
    std::size_t buffer_bytes = 1u << 20;       // lines waiting for a slow reader
    std::uint32_t address_per_second = 20;     // connection events per address, sustained
    std::uint32_t address_burst = 1000;        // and at once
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
// Connection events (write with an address) are limited per address:
// `address_burst` at once, then `address_per_second`. Lines held back are
// counted and reported as {"event":"suppressed_events","time":...,
// "address":A,"count":N} once that address may write again.
class EventLog {
public:
    explicit EventLog(std::FILE* out = stdout);
    EventLog(std::FILE* out, const EventLogSettings& settings);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void write(EventLine& line);
    // A connection event of the peer at `address` (its host, without port).
    void write(EventLine& line, std::string_view address);
    // The last line of a stopping server: when the buffer is full it waits
    // up to a second for the reader to make room, so that the line is not
    // dropped for a reader that is merely slow.
    void write_last(EventLine& line);

    // Writes what the buffer holds, as far as the output takes it, and
    // reports held-back connection events whose address may write again.
    // The server calls it on every turn of its loop.
    void flush();

    std::size_t buffered_bytes() const { return buffer_.size() - sent_; }
    std::uint64_t dropped_lines() const { return dropped_total_; }
    std::size_t tracked_addresses() const { return limiter_.tracked_addresses(); }

private:
    std::uint64_t steady_now() const;
    void append_suppressed(std::string_view address, std::uint64_t count);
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
    std::uint64_t last_sweep_ms_ = 0;
};

} // namespace ravo::server
