#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>

#include "shared/protocol/message/message.hpp"

namespace ravo {

// The session's round-trip measurement: a ping every 2000 ms while fewer
// than 3 are unanswered, each given up after 5000 ms, and a smoothed
// estimate of the replies. Main thread only.
class RttProbe {
public:
    static constexpr std::uint64_t ping_interval_ms = 2000;
    static constexpr std::uint64_t ping_lifetime_ms = 5000;
    static constexpr std::size_t max_pending = 3;

    // Gives up every ping sent 5000 ms or more before `now`; returns how
    // many were given up in this call (they are added to lost()).
    std::uint32_t expire(std::uint64_t now);
    // Whether a ping is to be sent now.
    bool ping_due(std::uint64_t now) const;
    // "ping", or "ping " and the rounded smoothed estimate (at most 60000)
    // once the server asked for it and a reply was measured. Valid until
    // the next call.
    std::string_view ping_text();
    // The earliest time at which expire or ping_due has something to do.
    std::uint64_t next_deadline_ms() const noexcept;
    // A ping with this id was queued at `now`.
    void ping_sent(std::uint64_t id, std::uint64_t now);
    // Measures `result` at `now` when it answers a pending ping and returns
    // true; returns false (and changes nothing) for any other result.
    bool measure(const Message& result, std::uint64_t now);

    std::size_t pending() const noexcept { return pending_.size(); }
    std::uint64_t last_ping_ms() const noexcept { return last_ping_ms_; }
    double last_rtt_ms() const noexcept { return last_rtt_ms_; }
    double smoothed_rtt_ms() const noexcept { return smoothed_rtt_ms_; }
    std::uint32_t samples() const noexcept { return samples_; }
    std::uint32_t lost() const noexcept { return lost_; }
    bool ping_report() const noexcept { return ping_report_; }

private:
    std::map<std::uint64_t, std::uint64_t> pending_;  // ping id -> sent at
    std::uint64_t last_ping_ms_ = 0;                  // 0 = none sent yet
    double last_rtt_ms_ = 0.0;
    double smoothed_rtt_ms_ = 0.0;
    std::uint32_t samples_ = 0;
    std::uint32_t lost_ = 0;
    bool ping_report_ = false;  // the server wants our estimate in pings
    std::array<char, 32> text_{};
};

} // namespace ravo
