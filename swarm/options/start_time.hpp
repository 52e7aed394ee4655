#pragma once

#include <cstdint>
#include <string>

namespace ravo::swarm {

// A moment on the wall clock, in milliseconds since 1970-01-01T00:00:00Z.
using UnixMs = std::int64_t;

// How far in the past a start time may lie and still start the test (at
// once), and how far ahead it may lie.
constexpr UnixMs start_at_late_ms = 60 * 1000;
constexpr UnixMs start_at_ahead_ms = 24 * 3600 * 1000;

// The moment of --start-at VALUE, given the wall clock `now`: a UTC time
// written YYYY-MM-DDTHH:MM:SSZ, or +Ns / +Nm from now. Raises
// std::runtime_error naming --start-at when the text is malformed, lies
// more than start_at_late_ms in the past or more than start_at_ahead_ms
// ahead.
UnixMs parse_start_at(const std::string& value, UnixMs now);

// `moment` written YYYY-MM-DDTHH:MM:SSZ (seconds, rounded down).
std::string utc_text(UnixMs moment);

// The wall clock now.
UnixMs wall_clock_ms();

// Sleeps until the wall clock reaches `moment`, waking at least every
// 100 ms to look at stop_requested. Returns false when a stop was asked for
// (SIGINT, SIGTERM) before then, true at the moment (at once when it has
// passed).
bool wait_until(UnixMs moment);

} // namespace ravo::swarm
