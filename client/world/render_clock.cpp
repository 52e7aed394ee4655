#include "client/world/render_clock.hpp"

#include <algorithm>
#include <cmath>

namespace ravo {
namespace {

// The clock never trails by more than this much unless the base delay asks.
constexpr double max_delay_ms = 350.0;
// Margin added to the wanted delay on top of spacing and jitter.
constexpr double delay_margin_ms = 20.0;

} // namespace

RenderClock::RenderClock(std::int32_t render_delay_ms) : render_delay_ms_(render_delay_ms) {}

void RenderClock::note_latest_tick(std::uint64_t tick, std::uint64_t now) {
    if (tick > latest_tick_) set_latest_tick(tick, now);
}

void RenderClock::set_latest_tick(std::uint64_t tick, std::uint64_t now) {
    latest_tick_ = tick;
    latest_tick_ms_ = now;
}

void RenderClock::observe_tick(std::uint64_t tick, std::uint64_t now) {
    if (tick_rate_ == 0) return;
    const double rate = tick_rate_;
    const double sample = static_cast<double>(now) - static_cast<double>(tick) * 1000.0 / rate;
    if (!synced_) {
        tick_zero_ms_ = sample;
        synced_ = true;
    } else if (tick > clock_tick_) {
        // Early arrivals pull the estimate hard, late ones barely: a message
        // can be delayed but never arrive before it was sent.
        const double err = sample - tick_zero_ms_;
        tick_zero_ms_ += err < 0.0 ? err * 0.5 : err * 0.01;
        jitter_ms_ += (std::fabs(err) - jitter_ms_) * 0.1;
        const double gap = std::min(rate, static_cast<double>(tick - clock_tick_));
        tick_gap_ = tick_gap_ == 0.0 ? gap : tick_gap_ + (gap - tick_gap_) * 0.1;
    }
    clock_tick_ = std::max(clock_tick_, tick);
}

double RenderClock::wanted_delay_ms() const {
    const double rate = tick_rate_;
    const double gap = tick_gap_ != 0.0 ? tick_gap_ : 2.0;
    const double wanted = gap * 1000.0 / rate + 2.0 * jitter_ms_ + delay_margin_ms;
    const double low = render_delay_ms_;
    const double high = std::max(low, max_delay_ms);
    return std::clamp(wanted, low, high);
}

double RenderClock::advance_render_tick(std::uint64_t now) {
    const double rate = tick_rate_;
    double result;
    if (synced_) {
        const double delay = wanted_delay_ms();
        const double target = (static_cast<double>(now) - tick_zero_ms_ - delay) * rate / 1000.0;
        double next;
        if (running_) {
            const double diff = target - render_tick_;
            if (std::fabs(diff) > rate) {
                // More than a second of ticks off: jump, but never back.
                next = std::max(target, render_tick_);
            } else {
                const double factor = std::clamp(diff / (rate * 0.5) + 1.0, 0.85, 1.15);
                const double elapsed = static_cast<double>(now - std::min(render_ms_, now));
                next = render_tick_ + elapsed * rate / 1000.0 * factor;
            }
        } else {
            running_ = true;
            next = target;
        }
        render_tick_ = next;
        render_ms_ = now;
        result = next;
    } else {
        result = static_cast<double>(latest_tick_) +
                 (static_cast<double>(now) - static_cast<double>(latest_tick_ms_) - render_delay_ms_) *
                     rate / 1000.0;
    }
    render_floor_ = std::max(render_floor_, result);
    return render_floor_;
}

} // namespace ravo
