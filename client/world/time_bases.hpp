#pragma once

// The world's two clocks, named so that a value says which one it is on,
// and the tick time rendering follows.

#include <cstdint>

namespace ravo {

// Milliseconds of the steady clock, as the session's turn reads it: when a
// vehicle was rendered or reported.
using SteadyMs = std::uint64_t;

// Milliseconds since the run started: the time a ClientState carries in
// client_time_ms, and what the driven vehicle's sends are timed on.
using SessionMs = std::uint64_t;

// A server tick with a fraction: where rendering stands between two ticks.
using RenderTick = double;

} // namespace ravo
