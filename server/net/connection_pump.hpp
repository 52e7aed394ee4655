#pragma once

#include <cstdint>

#include "shared/net/connection.hpp"
#include "server/net/io_exchange.hpp"

namespace ravo::server {

// Where an I/O thread stands with one connection it reads and writes
// through the connection's own calls.
struct PumpState {
    bool reading = true;  // false once closed or failed reading
    bool failed = false;  // a write failed: nothing more is done
};

// Reads what the connection has (TLS may hold more than one read hands out:
// it is read again, a bounded number of times) and tells the world thread
// in `events`. A connection error is told once, and what follows it is read
// and let go, so that closing the socket later does not reset it under a
// last record. Ends `reading` once the connection is closed.
void pump_input(std::uint64_t id, net::Connection& connection, PumpState& state, IoEvents& events);

// Writes what the network takes of the queue and tells whether it drained;
// a failed write is told once and ends the connection's traffic.
void pump_output(std::uint64_t id, net::Connection& connection, PumpState& state, IoEvents& events);

} // namespace ravo::server
