/*
 * Keeps the times that a connection's limits are measured from, and says which limit has passed.
 * passed changes nothing itself: its answer rests on record_arrived and output_drained having been
 * called along the way.
 */
#include "server/session/session_limits.hpp"

namespace ravo::server {

bool SessionLimits::record_arrived(std::uint64_t now) {
    last_record_ms_ = now;
    return records_.take(now, limits_.records_per_second, limits_.records_per_second);
}

void SessionLimits::output_drained(bool drained, bool nothing_queued, std::uint64_t now) {
    if (drained) {
        // The clock starts at the first undrained report and is not restarted by later ones:
        // undrained at 100 and again at 400, the stall still counts from 100.
        stalled_ = false;
    } else if (!stalled_) {
        stalled_ = true;
        stalled_since_ms_ = now;
    }
    drained_ = drained && nothing_queued;
}

std::optional<PassedLimit> SessionLimits::passed(PeerPhase phase, bool any_record, std::uint64_t now) const {
    switch (phase) {
    case PeerPhase::closed:
    case PeerPhase::closing:
        return std::nullopt;
    case PeerPhase::awaiting_hello:
        if (!any_record && now - accepted_ms_ >= limits_.first_record_ms) {
            return PassedLimit{"first record time limit", RejectReason::TimeLimit};
        }
        [[fallthrough]];
    case PeerPhase::awaiting_join:
    case PeerPhase::awaiting_ack:
        if (now - accepted_ms_ >= limits_.handshake_ms) {
            return PassedLimit{"handshake time limit", RejectReason::TimeLimit};
        }
        break;
    case PeerPhase::active:
        if (now - last_record_ms_ >= limits_.idle_ms) {
            return PassedLimit{"idle limit", RejectReason::TimeLimit};
        }
        break;
    }
    if (stalled_ && now - stalled_since_ms_ >= limits_.stall_ms) {
        // Without a reason, drop closes at once and queues no Reject, which a client that is not
        // reading would not take in.
        return PassedLimit{"client reads too slowly", std::nullopt};
    }
    return std::nullopt;
}

} // namespace ravo::server
