#pragma once

#include <cstdint>
#include <optional>

#include "shared/protocol/message/reject_reason.hpp"
#include "server/ops/connection_limits.hpp"
#include "server/ops/token_bucket.hpp"
#include "server/session/peer_phase.hpp"

namespace ravo::server {

// A limit a connection has passed: the error its "dropped" line gives, and
// the Reject it is told with, if any.
struct PassedLimit {
    const char* error;
    std::optional<RejectReason> reason;
};

// The time limits of one connection and its rate of records, kept without a
// clock: it is told when records arrive, when output drains and when the
// connection starts closing, and asked with the time whether a limit has
// passed.
class SessionLimits {
public:
    SessionLimits(const ConnectionLimits& limits, std::uint64_t accepted_ms)
        : limits_(limits), accepted_ms_(accepted_ms), last_record_ms_(accepted_ms),
          records_{static_cast<double>(limits.records_per_second), accepted_ms} {}

    // A whole record arrived; false when it is one more than the rate
    // allows: a second's worth at once, then `records_per_second` a second.
    bool record_arrived(std::uint64_t now);
    // A record was queued for the peer.
    void queued() { drained_ = false; }
    // Whether the transport has written everything it was handed, and
    // whether nothing is queued above it.
    void output_drained(bool drained, bool nothing_queued, std::uint64_t now);
    // Everything queued has been written.
    bool drained() const { return drained_; }
    // The connection closes from `now` on, within the grace time.
    void closing(std::uint64_t now) { close_deadline_ms_ = now + limits_.closing_grace_ms; }
    bool grace_over(std::uint64_t now) const { return now >= close_deadline_ms_; }
    // The limit a connection in `phase` has passed at `now`, if any (one
    // closing or closed has none: it is ending anyway).
    std::optional<PassedLimit> passed(PeerPhase phase, bool any_record, std::uint64_t now) const;

private:
    const ConnectionLimits& limits_;
    std::uint64_t accepted_ms_;
    std::uint64_t last_record_ms_;
    std::uint64_t close_deadline_ms_ = 0;   // closing: end it by then
    std::uint64_t stalled_since_ms_ = 0;    // output not drained since
    bool stalled_ = false;
    bool drained_ = true;                   // all records handed out were written
    TokenBucket records_;                   // the record rate
};

} // namespace ravo::server
