#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "swarm/stats/latency_histogram.hpp"

namespace ravo::swarm {

// The requests of one verb (the first word of a command; the login is
// "login"): how many were sent, how many were answered ok and how many
// failed (a Result with a failure, or none in time), and the time from
// sending to the Result in microseconds.
struct CheckStats {
    std::uint64_t sent = 0;
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
    LatencyHistogram latency;

    void add(const CheckStats& other);
};

// What one event loop (or a whole test, once added up) has seen so far.
// The phase counts are of sessions now in that phase; the other counters
// only grow.
struct LoadStats {
    std::uint64_t sessions = 0;     // sessions this loop runs in all
    std::uint64_t started = 0;      // sessions whose connect began
    std::uint64_t connecting = 0;   // now connecting or joining
    std::uint64_t active = 0;       // now joined
    std::uint64_t leaving = 0;      // now leaving
    std::uint64_t joined = 0;       // sessions that became active
    std::uint64_t ended = 0;        // sessions that ended without an error
    std::uint64_t failed = 0;       // sessions that ended with an error
    std::uint64_t records_in = 0;   // records received
    std::uint64_t records_out = 0;  // records written to the network
    std::uint64_t dropped_arrivals = 0;  // arrivals that found no free slot
    LatencyHistogram join;          // start of a session to its "active", us
    LatencyHistogram rtt;           // round trips of the pings, us
    std::map<std::string, std::uint64_t> failures;          // by the error's exact text
    std::map<std::string, CheckStats, std::less<>> checks;  // by verb

    // Every check's failures added up.
    std::uint64_t failed_checks() const noexcept;
    // Every check sent.
    std::uint64_t sent_checks() const noexcept;
    void add(const LoadStats& other);
};

} // namespace ravo::swarm
