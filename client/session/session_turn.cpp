/*
 * Drives one client session turn by turn: it ticks the session, pings, reports TLS, simulates a
 * reload, steps the commands, sends states, renders and writes reports. The hooks installed by the
 * constructor turn activation, rejection and incoming messages into events and observer calls. The
 * caller repeats turn() until it returns true, then calls begin_end() and finish_end(); between
 * turns next_deadline_ms() tells it how long it may wait.
 */
#include "client/session/session_turn.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/session/events.hpp"
#include "client/session/rejection_text.hpp"
#include "client/session/session_messages.hpp"
#include "client/session/session_reports.hpp"
#include "shared/platform/clock.hpp"

namespace ravo {

namespace {

constexpr std::uint64_t report_interval_ms = 100;
// The simulated reload loads the world again this long after unloading it.
constexpr std::uint64_t reload_gap_ms = 150;

// Used when no script is given; static storage keeps it valid for a CommandInput that refers to
// it.
const std::vector<std::string> no_commands;

} // namespace

// The settings parameter is moved from first, so commands_ has to read the member settings_. That
// relies on settings_ being declared before commands_ in the class.
SessionTurn::SessionTurn(TurnSettings settings, MarkerAdapter& adapter,
                         net::Connection& connection, ClientSession& session, EventSink& events,
                         SessionObserver* observer)
    : settings_(std::move(settings)),
      adapter_(adapter),
      connection_(connection),
      session_(session),
      events_(events),
      observer_(observer),
      commands_(settings_.login, settings_.commands ? *settings_.commands : no_commands,
                settings_.interactive, session, events, observer) {
    // The replicas' markers are moved only when the events show them.
    session_.set_replicas_rendered(events_.enabled());
    // The hooks capture this, so the object must stay alive and in place for as long as the
    // session may call them.
    session_.on_reject = [this](std::uint64_t reason, const std::string& detail) {
        write_rejected_event(events_, reason, detail, rejection_text(detail));
    };
    session_.on_message = [this](const Message& message, std::uint64_t now) {
        on_message(message, now);
    };
    session_.on_active = [this](const ActiveEvent& active) {
        write_active_event(events_, active.session, active.entity, active.player, active.frame,
                           active.epoch, active.awaiting_world, active.join_ms);
        if (observer_ != nullptr) {
            observer_->joined(active);
        }
    };
}

bool SessionTurn::turn(std::uint64_t now, bool stop, bool readable) {
    last_turn_ms_ = now;
    // Everything the adapter does in this turn happens at the turn's time.
    adapter_.set_time(now);
    session_.tick(now, readable);
    // Pings start only after a login was sent; a session without a login never pings.
    if (session_.active() && commands_.has_login() && commands_.login_sent()) {
        run_probe(now);
    }
    // Tested after the tick, so records taken in this turn are still handled, and before the
    // active check, so a session that is still joining can be stopped too.
    if (stop) {
        reason_ = "signal";
        return true;
    }
    if (!session_.active()) {
        return false;
    }
    if (!tls_reported_) {
        tls_reported_ = true;
        write_tls_event(events_, connection_.secure(), connection_.verified(),
                        connection_.peer_pin());
    }
    if (settings_.reload_ms != 0) {
        simulate_reload(now);
    }
    // Requests go one at a time: while a result is awaited, no further command is stepped.
    if ((commands_.has_login() || settings_.interactive) && !commands_.awaiting_result()) {
        commands_.command_step(now);
    }
    if (commands_.quit_requested()) {
        reason_ = "quit";
        return true;
    }
    session_.send_states(now);
    // Driven vehicles are rendered on every turn (control and reports depend
    // on it); the replicas' markers only when the events show them.
    session_.render(now, events_.enabled());
    // The interval counts from the last report, not from a fixed grid: after a report at 1000, a
    // turn at 1130 writes the next one and the one after is due at 1230.
    if (now - last_report_ms_ >= report_interval_ms) {
        write_session_reports(events_, adapter_, session_);
        last_report_ms_ = now;
    }
    return ended(now);
}

void SessionTurn::run_probe(std::uint64_t now) {
    // Expiring comes first because it frees places. With 3 pings pending and the oldest 5000 ms
    // old, the count drops to 2 and a new ping can go out in this same turn.
    if (probe_.expire(now) > 0) {
        write_rtt_lost_event(events_, probe_.lost());
    }
    if (probe_.ping_due(now)) {
        const std::uint64_t id = session_.send_ping(probe_.ping_text());
        probe_.ping_sent(id, now);
        if (observer_ != nullptr) {
            observer_->ping_sent(id);
        }
    }
}

void SessionTurn::simulate_reload(std::uint64_t now) {
    const std::uint64_t active_ms = elapsed_ms(session_.active_since_ms(), now);
    // With reload_ms 1000, the world is unloaded at the first turn from 1000 ms of active time and
    // loaded again at the first turn from 1150 ms. The else keeps the two steps in separate turns
    // even when a turn comes late. Each flag lets its step happen once.
    if (!world_lost_done_ && active_ms >= settings_.reload_ms) {
        adapter_.unload_world();
        world_lost_done_ = true;
        write_world_lost_event(events_, adapter_.markers().size());
    } else if (world_lost_done_ && !world_ready_done_ &&
               active_ms >= std::uint64_t{settings_.reload_ms} + reload_gap_ms) {
        adapter_.reload_world();
        world_ready_done_ = true;
        write_world_ready_event(events_, adapter_.world());
    }
}

bool SessionTurn::ended(std::uint64_t now) const {
    // An interactive session ignores the duration and ends only by signal or quit.
    if (settings_.interactive) {
        return false;
    }
    if (elapsed_ms(session_.active_since_ms(), now) < settings_.duration_ms) {
        return false;
    }
    // With a login, the duration alone does not end the session: if 4000 ms have passed but a
    // result arrives at 4300 ms, the end waits for that result and for the rest of the script.
    return !commands_.has_login() || (!commands_.awaiting_result() && commands_.script_done());
}

void SessionTurn::on_message(const Message& message, std::uint64_t now) {
    // Must run before the observer is told, because it updates the probe that last_rtt_ms() is
    // read from. Notices reach the observer through neither branch.
    const bool measured = handle_session_message(events_, message, now, probe_, commands_);
    if (observer_ == nullptr) {
        return;
    }
    if (measured) {
        observer_->rtt_measured(probe_.last_rtt_ms(), message.request);
    } else if (message.type == message_type_id(MessageType::Result)) {
        observer_->result_arrived(message, now);
    }
}

void SessionTurn::begin_end() {
    write_leaving_event(events_, reason_);
}

void SessionTurn::finish_end() {
    // The stores were built on the adapter, so they are released before it stops; the event then
    // gives the number of markers still held.
    session_.release_stores();
    adapter_.stop();
    write_stopped_event(events_, adapter_.markers().size());
}

std::uint64_t SessionTurn::next_deadline_ms() const noexcept {
    std::uint64_t next = session_.next_deadline_ms();
    if (session_.active()) {
        if (commands_.has_login() && commands_.login_sent()) {
            next = std::min(next, probe_.next_deadline_ms());
        }
        if (commands_.has_login() && !commands_.awaiting_result() && !commands_.script_done()) {
            next = std::min(next, commands_.resume_at_ms());
        }
        // Without an enabled sink the reports write nothing, so they need not wake the caller.
        if (events_.enabled()) {
            next = std::min(next, last_report_ms_ + report_interval_ms);
        }
        if (settings_.reload_ms != 0 && !world_ready_done_) {
            // Waits for the unload first and, once that is done, for the reload 150 ms later.
            next = std::min(next, session_.active_since_ms() + settings_.reload_ms +
                                      (world_lost_done_ ? reload_gap_ms : 0));
        }
        const std::uint64_t end = session_.active_since_ms() + settings_.duration_ms;
        // An end already passed is left out. Otherwise a session waiting for a late result would
        // be due again every millisecond.
        if (end > last_turn_ms_) {
            next = std::min(next, end);
        }
    }
    // Work that was due at the last turn and is still waiting (a result not
    // yet arrived) is looked at again one millisecond later at the soonest.
    return std::max(next, last_turn_ms_ + 1);
}

} // namespace ravo
