#pragma once

#include <cstdint>

namespace ravo {

// Decides at which fractional server tick remote entities are shown. It
// maps local time to server ticks from the arrival times of entity
// records, trails the newest tick by an adaptive delay (200 to 350 ms),
// runs between 85 % and 115 % of real time to follow its estimate, jumps
// only when more than a second of ticks off, and never goes backwards.
// Times are steady-clock milliseconds passed in by the caller.
class RenderClock {
public:
    explicit RenderClock(std::int32_t render_delay_ms = 200);

    // Ticks per second of the accepted Welcome (its low 32 bits). While it
    // is 0, observe_tick does nothing.
    void set_tick_rate(std::uint32_t tick_rate) { tick_rate_ = tick_rate; }
    std::uint32_t tick_rate() const { return tick_rate_; }

    // Keeps the highest tick received and its receive time.
    void note_latest_tick(std::uint64_t tick, std::uint64_t now);
    // Sets the latest tick unconditionally (at the end of the baseline).
    void set_latest_tick(std::uint64_t tick, std::uint64_t now);
    // Feeds the estimator with one tick-bearing enter or update.
    void observe_tick(std::uint64_t tick, std::uint64_t now);
    // Computes this step's render tick and returns render_floor(), the
    // value to hand to the stores.
    double advance_render_tick(std::uint64_t now);

    // The render tick handed out last; never decreases.
    double render_floor() const { return render_floor_; }

    std::int32_t render_delay_ms() const { return render_delay_ms_; }
    std::uint64_t latest_tick() const { return latest_tick_; }
    std::uint64_t latest_tick_ms() const { return latest_tick_ms_; }
    double tick_zero_ms() const { return tick_zero_ms_; }
    double jitter_ms() const { return jitter_ms_; }
    double tick_gap() const { return tick_gap_; }
    double render_tick() const { return render_tick_; }
    std::uint64_t render_ms() const { return render_ms_; }
    std::uint64_t clock_tick() const { return clock_tick_; }
    bool synced() const { return synced_; }
    bool running() const { return running_; }

    // The delay the clock currently wants, in ms (meaningful once synced).
    double wanted_delay_ms() const;

private:
    std::int32_t render_delay_ms_;
    std::uint32_t tick_rate_ = 0;
    std::uint64_t latest_tick_ = 0;
    std::uint64_t latest_tick_ms_ = 0;
    double render_floor_ = 0.0;
    double tick_zero_ms_ = 0.0;
    double jitter_ms_ = 0.0;
    double tick_gap_ = 0.0;
    double render_tick_ = 0.0;
    std::uint64_t render_ms_ = 0;
    std::uint64_t clock_tick_ = 0;
    bool synced_ = false;
    bool running_ = false;
};

} // namespace ravo
