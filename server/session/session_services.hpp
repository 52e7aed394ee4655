#pragma once

#include <cstdint>

#include "server/ops/address_limiter.hpp"
#include "server/ops/connection_limits.hpp"
#include "server/ops/event_log.hpp"
#include "server/ops/number_sequence.hpp"
#include "server/world/gameplay.hpp"
#include "server/session/handshake.hpp"
#include "server/session/player_roster.hpp"
#include "server/session/status_service.hpp"
#include "server/world/view.hpp"
#include "server/world/view_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {

// What every connection's protocol shares: the world and its players, the
// rules of admission, and the event log. Owned by the server (or a test).
struct SessionServices {
    World& world;
    Gameplay& gameplay;
    EventLog& events;
    HandshakePolicy policy;
    AddressLimiter status_limiter;           // status queries per address: a second's worth at once
    ConnectionLimits limits;
    std::uint32_t tick_rate = 20;
    std::uint64_t start_ms = 0;               // uptime of status replies counts from here
    std::uint64_t (*random)() = nullptr;      // session and control tokens, non-zero
    NumberSequence players{1000000};          // player numbers, from 1000001
    PlayerRoster roster;
    ViewSelector selector;
    ViewRecords view_records;                 // entity updates of the current tick, shared by every view

    SessionServices(World& w, Gameplay& g, EventLog& e, std::uint32_t status_per_second)
        : world(w), gameplay(g), events(e), status_limiter(status_per_second, status_per_second) {}
};

} // namespace ravo::server
