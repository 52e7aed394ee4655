#pragma once

#include <cstddef>
#include <cstdint>

namespace ravo::server {

// What one connection may take of the server's time and memory, and how
// many connections that have not joined it holds at once.
struct ConnectionLimits {
    // Time limits of one connection, in milliseconds.
    std::uint64_t first_record_ms = 1000;  // accept to the first whole record
    std::uint64_t handshake_ms = 5000;     // accept to BaselineAck: joined, or closed
    std::uint64_t idle_ms = 10000;         // an active client silent this long
    std::uint64_t stall_ms = 5000;         // output not drained this long
    std::uint64_t closing_grace_ms = 1000; // for a final record to go out
    std::uint32_t records_per_second = 400;

    // The first record is a Hello or a StatusQuery: neither needs more than
    // this (a Hello with the longest host profile is about 300 bytes).
    std::size_t first_frame_bytes = 1024;

    // Connections that have not joined (no BaselineAck yet, or being closed
    // after a status reply or a Reject). When they are this many, a
    // newcomer takes the place of the oldest that has not sent a whole
    // record yet, if there is one.
    std::size_t unjoined = 256;
    // ... of which one address may hold at most this many,
    std::size_t unjoined_per_address = 8;
    // ... and the last this many go only to addresses that hold none.
    std::size_t unjoined_reserved = 32;
    // Connections beyond those are told "server full" (Reject 2) while
    // fewer than this many are being told; the rest are closed at once.
    std::size_t turned_away = 64;

    // Players (sessions from their BaselineAck on) that one address may
    // have at once; --capacity bounds them all.
    std::size_t players_per_address = 16;
};

} // namespace ravo::server
