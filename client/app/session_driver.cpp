#include "client/app/session_driver.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/session/command_input.hpp"
#include "client/session/events.hpp"
#include "client/session/rtt_probe.hpp"
#include "client/session/session_messages.hpp"
#include "client/session/session_reports.hpp"
#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/session/rejection_text.hpp"
#include "client/world/make_adapter.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/connection.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/sleep.hpp"

namespace ravo {

namespace {

constexpr std::int32_t render_delay_ms = 200;
constexpr std::uint64_t report_interval_ms = 100;
// The simulated reload loads the world again this long after unloading it.
constexpr std::uint64_t reload_gap_ms = 150;

std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
    return now > since ? now - since : 0;
}

// Stops the adapter when the run is left by any path after start().
class AdapterStopper {
public:
    explicit AdapterStopper(Adapter& adapter) : adapter_(adapter) {}
    ~AdapterStopper() { adapter_.stop(); }
    AdapterStopper(const AdapterStopper&) = delete;
    AdapterStopper& operator=(const AdapterStopper&) = delete;

private:
    Adapter& adapter_;
};

// Everything the loop keeps between turns of one session.
class SessionLoop {
public:
    SessionLoop(const Options& options, MarkerAdapter& adapter, net::Connection& connection,
                ClientSession& session)
        : options_(options),
          adapter_(adapter),
          connection_(connection),
          session_(session),
          commands_(options.login, options.commands, options.interactive, session) {}

    // Turns until the session ends; returns the reason ("duration",
    // "signal" or "quit"). Errors pass out at once.
    std::string_view turn_until_end();

    // The result handler: ping replies, login and command results, notices.
    void on_message(const Message& message);

private:
    // One turn; true when the session ends.
    bool turn(std::uint64_t now);
    void probe(std::uint64_t now);
    void simulate_reload(std::uint64_t now);
    bool ended(std::uint64_t now) const;

    const Options& options_;
    MarkerAdapter& adapter_;
    net::Connection& connection_;
    ClientSession& session_;
    CommandInput commands_;
    RttProbe probe_;
    bool tls_reported_ = false;
    bool world_lost_done_ = false;
    bool world_ready_done_ = false;
    std::uint64_t last_report_ms_ = 0;
    std::string_view reason_ = "duration";
};

std::string_view SessionLoop::turn_until_end() {
    while (!turn(now_ms())) {
        connection_.flush();
        sleep_ms(1);
    }
    return reason_;
}

bool SessionLoop::turn(std::uint64_t now) {
    session_.tick(now);
    if (session_.active() && commands_.has_login() && commands_.login_sent()) {
        probe(now);
    }
    if (stop_requested.load()) {
        reason_ = "signal";
        return true;
    }
    if (!session_.active()) {
        return false;
    }
    if (!tls_reported_) {
        tls_reported_ = true;
        write_tls_event(connection_.secure(), connection_.verified(), connection_.peer_pin());
    }
    if (options_.reload_ms != 0) {
        simulate_reload(now);
    }
    if ((commands_.has_login() || options_.interactive) && !commands_.awaiting_result()) {
        commands_.command_step(now);
    }
    if (commands_.quit_requested()) {
        reason_ = "quit";
        return true;
    }
    session_.step(now);
    if (now - last_report_ms_ >= report_interval_ms) {
        write_session_reports(adapter_, session_);
        last_report_ms_ = now;
    }
    return ended(now);
}

void SessionLoop::probe(std::uint64_t now) {
    if (probe_.expire(now) > 0) {
        write_rtt_lost_event(probe_.lost());
    }
    if (probe_.ping_due(now)) {
        const std::uint64_t id = session_.send_ping(probe_.ping_text());
        probe_.ping_sent(id, now);
    }
}

void SessionLoop::simulate_reload(std::uint64_t now) {
    const std::uint64_t active_ms = elapsed(now, session_.active_since_ms());
    if (!world_lost_done_ && active_ms >= options_.reload_ms) {
        adapter_.unload_world();
        world_lost_done_ = true;
        write_world_lost_event(adapter_.markers().size());
    } else if (world_lost_done_ && !world_ready_done_ &&
               active_ms >= std::uint64_t{options_.reload_ms} + reload_gap_ms) {
        adapter_.reload_world();
        world_ready_done_ = true;
        write_world_ready_event(adapter_.world());
    }
}

bool SessionLoop::ended(std::uint64_t now) const {
    if (options_.interactive) {
        return false;
    }
    if (elapsed(now, session_.active_since_ms()) < options_.duration_ms) {
        return false;
    }
    return !commands_.has_login() || (!commands_.awaiting_result() && commands_.script_done());
}

void SessionLoop::on_message(const Message& message) {
    (void)handle_session_message(message, now_ms(), probe_, commands_);
}

// A stop requested while the connect was still under way ends the session
// as one stopped before the join: nothing was sent, so there is nothing
// to leave.
void end_unconnected(const AdapterInfo& info, MarkerAdapter& adapter) {
    write_adapter_event(info.name, info.capabilities);
    write_leaving_event("signal");
    adapter.stop();
    write_stopped_event(adapter.markers().size());
}

} // namespace

void run(const Options& options, net::Endpoint& endpoint) {
    const std::uint64_t start_ms = now_ms();
    std::unique_ptr<net::Connection> connection = endpoint.connect(static_cast<int>(options.port));

    const std::unique_ptr<MarkerAdapter> adapter = make_adapter(options.adapter);
    if (options.vehicle_drive > 0.0f) {
        adapter->set_drive_speed(options.vehicle_drive);
    }
    const AdapterInfo info = adapter->describe();
    if (info.contract != adapter_contract) {
        throw std::runtime_error("incompatible adapter contract");
    }
    const AdapterStopper stopper(*adapter);
    adapter->start();
    if (!connection) {
        end_unconnected(info, *adapter);
        return;
    }

    const bool has_login = !options.login.empty();
    if (options.voice_requested && options.voice) {
        throw std::runtime_error("This client build does not include voice (RAVO_WITH_VOICE)");
    }
    std::string profile = options.host_profile.empty() ? std::string("headless")
                                                       : options.host_profile;
    if (!options.content_cache.empty()) {
        throw std::runtime_error("--content-cache: this client build cannot download server content");
    }
    const std::uint64_t offer =
        capability_offer(has_login, options.shared_world, options.vehicles);

    ClientSession session(*adapter, endpoint, *connection, start_ms, offer, render_delay_ms,
                          std::move(profile));
    SessionLoop loop(options, *adapter, *connection, session);
    session.on_reject = [](std::uint64_t reason, const std::string& detail) {
        write_rejected_event(reason, detail, rejection_text(detail));
    };
    session.on_message = [&loop](const Message& message) { loop.on_message(message); };
    session.on_active = [](const ActiveEvent& active) {
        write_active_event(active.session, active.entity, active.player, active.frame,
                           active.epoch, active.awaiting_world, active.join_ms);
    };
    write_adapter_event(info.name, info.capabilities);

    const std::string_view reason = loop.turn_until_end();

    write_leaving_event(reason);
    if (session.welcome().session != 0) {
        session.leave();
    } else {
        // Nothing was joined: close at once, without a Leave. The session
        // does not touch the connection again.
        connection.reset();
    }
    session.release_stores();
    adapter->stop();
    write_stopped_event(adapter->markers().size());
}

} // namespace ravo
