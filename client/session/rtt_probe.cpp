/*
 * Measures round-trip times by matching ping ids to their answers. The caller asks ping_due, sends
 * ping_text and records the id with ping_sent; measure then turns the answer into a sample, or
 * expire counts the ping as lost. The pending table links these steps and also limits how many
 * pings are in flight.
 */
#include "client/session/rtt_probe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "shared/platform/clock.hpp"

namespace ravo {

namespace {

constexpr double max_reported_rtt_ms = 60000.0;
constexpr std::string_view ping_word = "ping";
constexpr std::string_view report_marker = "\"ping_report\":true";

} // namespace

std::uint32_t RttProbe::expire(std::uint64_t now) {
    std::uint32_t given_up = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (elapsed_ms(it->second, now) >= ping_lifetime_ms) {
            // erase returns the next entry, so the loop advances only in the other branch.
            it = pending_.erase(it);
            ++given_up;
        } else {
            ++it;
        }
    }
    lost_ += given_up;
    return given_up;
}

bool RttProbe::ping_due(std::uint64_t now) const {
    if (pending_.size() >= max_pending) {
        return false;
    }
    // A last-ping time of 0 means none was sent yet, so the first ping is due at once.
    return last_ping_ms_ == 0 || elapsed_ms(last_ping_ms_, now) >= ping_interval_ms;
}

std::string_view RttProbe::ping_text() {
    // The plain word is sent until an answer has carried the report marker and a sample exists.
    // After that a smoothed 42.6 gives "ping 43". The view points into text_, which the next such
    // call overwrites.
    if (!ping_report_ || samples_ == 0) {
        return ping_word;
    }
    const auto estimate =
        static_cast<std::uint32_t>(std::llround(std::min(max_reported_rtt_ms, smoothed_rtt_ms_)));
    char* out = std::copy(ping_word.begin(), ping_word.end(), text_.data());
    *out++ = ' ';
    out = std::to_chars(out, text_.data() + text_.size(), estimate).ptr;
    return std::string_view(text_.data(), static_cast<std::size_t>(out - text_.data()));
}

std::uint64_t RttProbe::next_deadline_ms() const noexcept {
    // With the table full no new ping can be due, so only the expiry times below count.
    std::uint64_t next = UINT64_MAX;
    if (pending_.size() < max_pending) {
        next = last_ping_ms_ == 0 ? 0 : last_ping_ms_ + ping_interval_ms;
    }
    for (const auto& entry : pending_) {
        next = std::min(next, entry.second + ping_lifetime_ms);
    }
    return next;
}

void RttProbe::ping_sent(std::uint64_t id, std::uint64_t now) {
    pending_[id] = now;
    last_ping_ms_ = now;
}

bool RttProbe::measure(const Message& result, std::uint64_t now) {
    const auto it = pending_.find(result.request);
    // Not a pending ping, or one already given up: a late answer adds no sample.
    if (it == pending_.end()) {
        return false;
    }
    const std::uint64_t sent_at = it->second;
    pending_.erase(it);
    const double rtt = static_cast<double>(elapsed_ms(sent_at, now));
    last_rtt_ms_ = rtt;
    if (samples_ == 0) {
        smoothed_rtt_ms_ = rtt;
    } else {
        // Moves a quarter of the way to the new value: 100 followed by 60 gives 90.
        smoothed_rtt_ms_ += 0.25 * (rtt - smoothed_rtt_ms_);
    }
    ++samples_;
    if (result.failure == 0 && result.text.find(report_marker) != std::string::npos) {
        ping_report_ = true;
    }
    return true;
}

} // namespace ravo
