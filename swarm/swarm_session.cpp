#include "swarm/swarm_session.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include "client/session/capability.hpp"
#include "client/session/events.hpp"
#include "client/session/events_line.hpp"
#include "client/session/rejection_text.hpp"
#include "client/session/session_messages.hpp"
#include "client/session/session_reports.hpp"
#include "client/world/make_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/sockets.hpp"

namespace ravo::swarm {

namespace {

constexpr std::int32_t render_delay_ms = 200;
constexpr std::uint64_t report_interval_ms = 100;
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view host_profile = "headless";

std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
    return now > since ? now - since : 0;
}

} // namespace

SwarmSession::SwarmSession(const SwarmOptions& options, net::TcpEndpoint& endpoint,
                           std::uint32_t index, LoadStats& stats)
    : options_(options), endpoint_(endpoint), index_(index), stats_(stats) {}

SwarmSession::~SwarmSession() {
    release();
}

int SwarmSession::fd() const noexcept {
    if (connection_) {
        return connection_->tcp().native_handle();
    }
    return socket_.fd();
}

bool SwarmSession::wants_write() const noexcept {
    if (phase_ == SessionPhase::connecting) {
        return true;
    }
    if (!connection_ || connection_->drained()) {
        return false;
    }
    // A TLS handshake under way waits for the server's answer, not for room.
    const net::ConnectionState state = connection_->tcp().state();
    return state == net::ConnectionState::plain || state == net::ConnectionState::established;
}

void SwarmSession::start(std::uint64_t now) {
    start_ms_ = now;
    last_turn_ms_ = now;
    phase_ = SessionPhase::connecting;
    ++stats_.started;
    try {
        if (!options_.events_dir.empty()) {
            const std::string path =
                options_.events_dir + "/" + options_.numbered("session-", index_) + ".jsonl";
            events_ = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
            if (!*events_) {
                throw std::runtime_error("cannot write event file " + path);
            }
        }
        socket_ = net::open_tcp_socket();
        net::configure_socket(socket_);
        const platform::Ipv4Address address =
            net::parse_ipv4(options_.transport_options.host, static_cast<int>(options_.port));
        const int error_number = platform::connect_start(socket_.fd(), address);
        if (error_number == 0) {
            set_up();
            turn(now, false);
        } else if (!platform::is_connect_in_progress(error_number)) {
            net::throw_socket_error(error_number);
        }
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

void SwarmSession::turn(std::uint64_t now, bool stop, bool readable) {
    if (done()) {
        return;
    }
    last_turn_ms_ = now;
    const RedirectEvents redirect(events_.get());
    try {
        switch (phase_) {
        case SessionPhase::connecting:
            if (stop) {
                release();  // nothing was said to the server yet
                phase_ = SessionPhase::ended;
                return;
            }
            check_connected(now);
            break;
        case SessionPhase::joining:
        case SessionPhase::active:
            active_turn(now, stop, readable);
            break;
        case SessionPhase::leaving:
            if (client_->leave_step(now) == LeaveProgress::Closed) {
                finish_cleanly();
            }
            break;
        default:
            return;
        }
        if (connection_) {
            connection_->flush();
        }
        count_records();
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

void SwarmSession::check_connected(std::uint64_t now) {
    int error_number = 0;
    socklen_t length = sizeof error_number;
    if (::getsockopt(socket_.fd(), SOL_SOCKET, SO_ERROR, &error_number, &length) < 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        net::throw_socket_error(error_number);
    }
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    if (::getpeername(socket_.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length) < 0) {
        if (errno == ENOTCONN) {
            return;  // still under way
        }
        net::throw_socket_error(errno);
    }
    set_up();
    active_turn(now, false, true);
}

// The set-up of ravo-client's session driver, after its connect.
void SwarmSession::set_up() {
    connection_ = std::make_unique<CountingConnection>(endpoint_.adopt(std::move(socket_)));
    adapter_ = make_adapter(AdapterKind::Marker);
    if (options_.vehicle_drive > 0.0f) {
        adapter_->set_drive_speed(options_.vehicle_drive);
    }
    const AdapterInfo info = adapter_->describe();
    if (info.contract != adapter_contract) {
        throw std::runtime_error("incompatible adapter contract");
    }
    adapter_->start();
    const std::string login = options_.login_of(index_);
    const std::uint64_t offer =
        capability_offer(!login.empty(), options_.shared_world, options_.vehicles);
    client_ = std::make_unique<ClientSession>(*adapter_, endpoint_, *connection_, start_ms_, offer,
                                              render_delay_ms, std::string(host_profile));
    commands_ = std::make_unique<CommandInput>(login, options_.commands, false, *client_);
    client_->on_reject = [](std::uint64_t reason, const std::string& detail) {
        write_rejected_event(reason, detail, rejection_text(detail));
    };
    client_->on_message = [this](const Message& message) {
        if (handle_session_message(message, now_ms(), probe_, *commands_)) {
            stats_.rtt_ms.record(static_cast<std::uint64_t>(probe_.last_rtt_ms()));
        }
    };
    client_->on_active = [this](const ActiveEvent& active) {
        write_active_event(active.session, active.entity, active.player, active.frame,
                           active.epoch, active.awaiting_world, active.join_ms);
        stats_.join_ms.record(active.join_ms);
        ++stats_.joined;
    };
    write_adapter_event(info.name, info.capabilities);
    phase_ = SessionPhase::joining;
}

// One turn of ravo-client's session loop (without the simulated reload and
// interactive input, which a load test does not have).
void SwarmSession::active_turn(std::uint64_t now, bool stop, bool readable) {
    client_->tick(now, readable);
    if (client_->active() && commands_->has_login() && commands_->login_sent()) {
        probe(now);
    }
    if (stop) {
        begin_end(now, "signal");
        return;
    }
    if (!client_->active()) {
        return;
    }
    phase_ = SessionPhase::active;
    if (!tls_reported_) {
        tls_reported_ = true;
        write_tls_event(connection_->secure(), connection_->verified(), connection_->peer_pin());
    }
    if (commands_->has_login() && !commands_->awaiting_result()) {
        commands_->command_step(now);
    }
    client_->send_states(now);
    // Replicas and vehicles are interpolated only when a report shows them
    // or a driven vehicle needs its shown state.
    const bool report_due = events_ && now - last_report_ms_ >= report_interval_ms;
    if (report_due || client_->drives_vehicle()) {
        client_->render(now);
    }
    if (report_due) {
        write_session_reports(*adapter_, *client_);
        last_report_ms_ = now;
    }
    if (duration_over(now)) {
        begin_end(now, "duration");
    }
}

void SwarmSession::probe(std::uint64_t now) {
    if (probe_.expire(now) > 0) {
        write_rtt_lost_event(probe_.lost());
    }
    if (probe_.ping_due(now)) {
        const std::uint64_t id = client_->send_ping(probe_.ping_text());
        probe_.ping_sent(id, now);
    }
}

bool SwarmSession::duration_over(std::uint64_t now) const {
    if (elapsed(now, client_->active_since_ms()) < options_.duration_ms) {
        return false;
    }
    return !commands_->has_login() || (!commands_->awaiting_result() && commands_->script_done());
}

void SwarmSession::begin_end(std::uint64_t now, std::string_view reason) {
    write_leaving_event(reason);
    if (client_->welcome().session != 0) {
        client_->begin_leave(now);
        phase_ = SessionPhase::leaving;
        if (client_->leave_step(now) == LeaveProgress::Closed) {
            finish_cleanly();
        }
        return;
    }
    // Nothing was joined: close at once, without a Leave.
    connection_.reset();
    finish_cleanly();
}

void SwarmSession::finish_cleanly() {
    client_->release_stores();
    adapter_->stop();
    write_stopped_event(adapter_->markers().size());
    release();
    phase_ = SessionPhase::ended;
}

void SwarmSession::fail(const char* text) {
    ++stats_.failures[text];
    release();
    phase_ = SessionPhase::failed;
}

void SwarmSession::count_records() {
    if (connection_) {
        stats_.records_in += connection_->take_records_in();
        stats_.records_out += connection_->take_records_out();
    }
}

void SwarmSession::release() {
    count_records();
    commands_.reset();
    client_.reset();
    if (adapter_) {
        adapter_->stop();
        adapter_.reset();
    }
    connection_.reset();
    socket_ = net::Socket();
    if (events_) {
        events_->flush();
        events_.reset();
    }
}

std::uint64_t SwarmSession::next_deadline_ms() const noexcept {
    std::uint64_t next = never;
    switch (phase_) {
    case SessionPhase::joining:
        next = client_->next_deadline_ms();
        break;
    case SessionPhase::active: {
        next = client_->next_deadline_ms();
        if (commands_->has_login() && commands_->login_sent()) {
            next = std::min(next, probe_.next_deadline_ms());
        }
        if (commands_->has_login() && !commands_->awaiting_result() && !commands_->script_done()) {
            next = std::min(next, commands_->resume_at_ms());
        }
        if (events_) {
            next = std::min(next, last_report_ms_ + report_interval_ms);
        }
        const std::uint64_t end = client_->active_since_ms() + options_.duration_ms;
        if (end > last_turn_ms_) {
            next = std::min(next, end);
        }
        break;
    }
    case SessionPhase::leaving:
        next = client_->leave_deadline_ms();
        break;
    default:
        return never;
    }
    // Work that was due at the last turn and is still waiting (a result not
    // yet arrived) is looked at again one millisecond later at the soonest.
    return std::max(next, last_turn_ms_ + 1);
}

} // namespace ravo::swarm
