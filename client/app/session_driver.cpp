/*
 * Runs one session from connecting to the final event. It makes the adapter, checks its contract
 * and starts it, then repeats short turns until the turn object reports the end. The endpoint
 * belongs to the caller and serves repeated runs, while the connection, adapter and session are
 * new for each run. Locals are destroyed in reverse order, so the session and turn go before the
 * adapter and connection they refer to.
 */
#include "client/app/session_driver.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/app/placeholder_options.hpp"
#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/events.hpp"
#include "client/session/session_turn.hpp"
#include "client/world/make_adapter.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/connection.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/signals.hpp"
#include "shared/platform/sleep.hpp"

namespace ravo {

namespace {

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

// A stop requested while the connect was still under way ends the session
// as one stopped before the join: nothing was sent, so there is nothing
// to leave.
void end_unconnected(EventSink& events, const AdapterInfo& info, MarkerAdapter& adapter) {
    write_adapter_event(events, info.name, info.capabilities);
    write_leaving_event(events, "signal");
    // Stopping comes before the count, so the event reports the markers that remain afterwards.
    // The AdapterStopper in run() calls stop() again on return, so an adapter has to bear a second
    // call.
    adapter.stop();
    write_stopped_event(events, adapter.markers().size());
}

} // namespace

void run(const Options& options, net::Endpoint& endpoint) {
    // Taken before connecting, so the time spent on the connect counts from the session's start.
    const std::uint64_t start_ms = now_ms();
    std::unique_ptr<net::Connection> connection = endpoint.connect(static_cast<int>(options.port));

    const std::unique_ptr<MarkerAdapter> adapter = make_adapter(options.adapter);
    if (options.vehicle_drive > 0.0f) {
        adapter->set_drive_speed(options.vehicle_drive);
    }
    const AdapterInfo info = adapter->describe();
    // Checked before start() and before the stopper exists, so a mismatched adapter is neither
    // started nor stopped.
    if (info.contract != adapter_contract) {
        throw std::runtime_error("incompatible adapter contract");
    }
    // Built before start(), so an exception from start() itself also leads to stop().
    const AdapterStopper stopper(*adapter);
    adapter->set_time(now_ms());
    adapter->start();
    if (!connection) {
        end_unconnected(standard_output_events(), info, *adapter);
        return;
    }

    const bool has_login = !options.login.empty();
    refuse_placeholders(options, PlaceholderRefusal::per_session);
    std::string profile = options.host_profile.empty() ? std::string("headless")
                                                       : options.host_profile;
    const std::uint64_t offer =
        capability_offer(has_login, options.shared_world, options.vehicles);

    ClientSession session(*adapter, endpoint, *connection, start_ms, offer,
                          default_render_delay_ms, std::move(profile));
    EventSink& events = standard_output_events();
    TurnSettings settings;
    settings.login = options.login;
    // Only a pointer is kept, so the options must outlive the turn object.
    settings.commands = &options.commands;
    settings.duration_ms = options.duration_ms;
    settings.reload_ms = options.reload_ms;
    settings.interactive = options.interactive;
    SessionTurn turn(std::move(settings), *adapter, *connection, session, events);
    write_adapter_event(events, info.name, info.capabilities);

    // Only a turn that does not end the session is followed by this flush and by the sleep, which
    // keeps the loop from spinning.
    while (!turn.turn(now_ms(), stop_requested.load())) {
        connection->flush();
        sleep_ms(1);
    }

    turn.begin_end();
    if (session.welcome().session != 0) {
        session.leave();
    } else {
        // Nothing was joined: close at once, without a Leave. The session
        // does not touch the connection again.
        connection.reset();
    }
    // The turn still refers to the connection, which may be gone by now, so this step must not use
    // it.
    turn.finish_end();
}

} // namespace ravo
