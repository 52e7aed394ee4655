/*
 * Runs one client session of a load test as a state machine that an outside loop turns. start()
 * begins the connect; turn() then acts on the current phase, and once the connection is up
 * session_turn() lets a SessionTurn do the client's part. That object reports back through the
 * SessionObserver methods, which put counts and latencies into the shared LoadStats, timed by the
 * turn_us_ stored at the start of start() or turn(). Exceptions rise to those two methods, which
 * hand the text to fail(). finish() and fail() both lead to release().
 */
#include "swarm/swarm_session.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "client/session/capability.hpp"
#include "client/session/events.hpp"
#include "client/world/make_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "shared/platform/prefetch.hpp"

namespace ravo::swarm {

namespace {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view host_profile = "headless";
constexpr std::string_view login_verb = "login";
// A refused login's text is cut to this many bytes in the failure's name.
constexpr std::size_t refusal_text_bytes = 80;

// At most `limit` bytes of `text`, not ending inside a UTF-8 character.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so the end moves back: with limit 80 and a three-byte character at bytes 79 to
    // 81, text[80] is a continuation, text[79] is not, and 79 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view verb_of(std::string_view command) {
    const std::size_t space = command.find(' ');
    return command.substr(0, space);
}

} // namespace

SwarmSession::SwarmSession(const SwarmOptions& options, const SwarmTarget& target,
                           std::uint64_t index, std::uint64_t slot, LoadStats& stats)
    : options_(options), target_(target), index_(index), slot_(slot), stats_(stats) {}

SwarmSession::~SwarmSession() {
    release();
}

int SwarmSession::fd() const noexcept {
    if (connection_) {
        return connection_->tcp().native_handle();
    }
    return socket_.valid() ? socket_.fd() : -1;
}

bool SwarmSession::wants_write() const noexcept {
    // A non-blocking connect reports its completion as writability.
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

net::TcpConnection* SwarmSession::connection_for_ring() noexcept {
    if (phase_ != SessionPhase::active || !connection_) {
        return nullptr;
    }
    net::TcpConnection& tcp = connection_->tcp();
    if (tcp.state() != net::ConnectionState::plain || tcp.completion_driven()) {
        return nullptr;
    }
    return &tcp;
}

void SwarmSession::start(std::uint64_t now, std::uint64_t now_us) {
    start_ms_ = now;
    start_us_ = now_us;
    turn_us_ = now_us;
    phase_ = SessionPhase::connecting;
    ++stats_.started;
    try {
        if (!options_.events_dir.empty()) {
            file_ = std::make_unique<EventFile>(
                options_.events_dir + "/" + options_.numbered("session-", index_) + ".jsonl");
            events_.emplace(file_->stream());
        } else {
            events_.emplace();
        }
        socket_ = target_.endpoint.begin_connect(target_.address);
        check_connected(now);
        if (connection_) {
            connection_->flush();
        }
        count_records();
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

void SwarmSession::turn(std::uint64_t now, bool stop, bool readable, std::uint64_t now_us) {
    if (done()) {
        return;
    }
    turn_us_ = now_us;
    try {
        switch (phase_) {
        case SessionPhase::connecting:
            if (stop) {
                // Nothing was said to the server yet.
                fail("not joined: signal");
                return;
            }
            check_connected(now);
            // check_connected() may just have moved the phase on, so a connect that completes in
            // the turn its timeout is due still counts.
            if (phase_ == SessionPhase::connecting &&
                now - start_ms_ >= options_.connect_timeout_ms) {
                fail("connect timed out");
                return;
            }
            break;
        case SessionPhase::joining:
        case SessionPhase::active:
            session_turn(now, stop, readable);
            break;
        case SessionPhase::leaving:
            if (client_->leave_step(now) == LeaveProgress::Closed) {
                finish();
            }
            break;
        default:
            return;
        }
        // The switch may have ended the session, and then connection_ is null.
        if (connection_) {
            connection_->flush();
        }
        count_records();
    } catch (const std::exception& error) {
        fail(error.what());
    }
}

void SwarmSession::check_connected(std::uint64_t now) {
    std::unique_ptr<net::TcpConnection> connected = target_.endpoint.finish_connect(socket_);
    if (!connected) {
        return;  // still under way
    }
    connection_ = std::make_unique<CountingConnection>(std::move(connected));
    set_up(now);
    session_turn(now, false, true);
}

// The set-up of ravo-client's session driver, after its connect.
void SwarmSession::set_up(std::uint64_t now) {
    connected_ms_ = now;
    adapter_ = make_adapter(AdapterKind::Marker);
    if (options_.vehicle_drive > 0.0f) {
        adapter_->set_drive_speed(options_.vehicle_drive);
    }
    const AdapterInfo info = adapter_->describe();
    if (info.contract != adapter_contract) {
        throw std::runtime_error("incompatible adapter contract");
    }
    adapter_->set_time(now);
    adapter_->start();
    TurnSettings settings;
    settings.login = options_.login_of(slot_);
    settings.commands = &options_.commands;
    if (options_.think_time.has_ranges()) {
        options_.think_time.script_for(options_.commands, index_, script_);
        // settings holds only a pointer, so the drawn script lives in a member that outlasts
        // turn_.
        settings.commands = &script_;
    }
    settings.duration_ms = options_.session_duration_ms();
    const std::uint64_t offer =
        capability_offer(!settings.login.empty(), options_.shared_world, options_.vehicles);
    client_ = std::make_unique<ClientSession>(*adapter_, target_.endpoint, *connection_, start_ms_,
                                              offer, default_render_delay_ms,
                                              std::string(host_profile));
    // Built last, since it is handed the adapter, connection, client and events. The cast to the
    // observer has to be written here: the base is private, so make_unique could not convert the
    // pointer itself.
    turn_ = std::make_unique<SessionTurn>(std::move(settings), *adapter_, *connection_, *client_,
                                          *events_, static_cast<SessionObserver*>(this));
    write_adapter_event(*events_, info.name, info.capabilities);
    phase_ = SessionPhase::joining;
}

void SwarmSession::session_turn(std::uint64_t now, bool stop, bool readable) {
    // A retiring session turns with stop set and ignores the turn's return value, because
    // outstanding_ decides when it may leave. One not yet active takes the ordinary turn below and
    // comes here on a later one.
    if (retiring_ && client_->active() && !stop) {
        // A stop's turn receives and sends nothing new; the session leaves
        // once no result is awaited.
        (void)turn_->turn(now, true, readable);
        if (outstanding_ == nullptr) {
            begin_end(now);
        } else {
            check_limits(now);
        }
        return;
    }
    if (turn_->turn(now, stop, readable)) {
        begin_end(now);
        return;
    }
    if (client_->active()) {
        phase_ = SessionPhase::active;
    }
    check_limits(now);
}

// The limits a load test adds to the client's rules, so that every session
// ends: the join, and each result.
void SwarmSession::check_limits(std::uint64_t now) {
    // Counted from the end of the connect: connected at 2000 ms, a session still not active at
    // 12000 fails here.
    if (!client_->active() && now - connected_ms_ >= join_limit_ms) {
        throw std::runtime_error("join timed out");
    }
    // The check is counted and outstanding_ cleared before the throw, because fail() would count a
    // check still awaited a second time. The 5000 in the text is result_limit_ms written out, so
    // the two must change together.
    if (outstanding_ != nullptr && now - sent_ms_ >= result_limit_ms) {
        ++outstanding_->failed;
        outstanding_ = nullptr;
        throw std::runtime_error("no result within 5000 ms");
    }
}

void SwarmSession::begin_end(std::uint64_t now) {
    turn_->begin_end();
    if (client_->welcome().session != 0) {
        client_->begin_leave(now);
        phase_ = SessionPhase::leaving;
        if (client_->leave_step(now) == LeaveProgress::Closed) {
            finish();
        }
        return;
    }
    // Nothing was joined: close at once, without a Leave.
    connection_.reset();
    finish();
}

void SwarmSession::finish() {
    turn_->finish_end();
    // The reason is read while turn_ still exists. A refused login already in failure_ is kept, as
    // it says more than a missing join.
    if (!joined_ && failure_.empty()) {
        failure_ = "not joined: " + std::string(turn_->reason());
    }
    if (!failure_.empty()) {
        fail(failure_);
        return;
    }
    release();
    phase_ = SessionPhase::ended;
}

// Destroys turn_ and client_, so it must not be called from an observer method, which runs inside
// turn_->turn(); result_arrived() stores its failure in failure_ instead.
void SwarmSession::fail(const std::string& text) {
    if (outstanding_ != nullptr) {
        // The session ended before the result came.
        ++outstanding_->failed;
        outstanding_ = nullptr;
    }
    // The text is the key, so sessions that fail alike are counted together; a text with an index
    // or a time in it would give an entry per session.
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

// Records are collected before the connection goes. The parts then go in the reverse of their
// set-up order, users before what they use, and the event sink before its file. Parts already gone
// are skipped, so the destructor can call this again.
void SwarmSession::release() {
    count_records();
    turn_.reset();
    client_.reset();
    if (adapter_) {
        adapter_->stop();
        adapter_.reset();
    }
    connection_.reset();
    socket_ = net::Socket();
    events_.reset();
    file_.reset();
}

// outstanding_ keeps the address of the entry returned here across turns, so stats_.checks must
// not move its entries when another verb is added.
CheckStats& SwarmSession::check_of(std::string_view verb) {
    const auto found = stats_.checks.find(verb);
    if (found != stats_.checks.end()) {
        return found->second;
    }
    return stats_.checks.emplace(std::string(verb), CheckStats{}).first->second;
}

void SwarmSession::joined(const ActiveEvent& /*active*/) {
    joined_ = true;
    // As the client's join_ms: to the turn that read the confirmation.
    stats_.join.record(turn_us_ > start_us_ ? turn_us_ - start_us_ : 0);
    ++stats_.joined;
}

void SwarmSession::request_sent(MessageType type, std::string_view text, std::uint64_t request,
                                std::uint64_t now) {
    // A login is counted under a fixed name and its text is not used; a command such as "move 3 4"
    // counts under "move".
    CheckStats& check = check_of(type == MessageType::Login ? login_verb : verb_of(text));
    ++check.sent;
    outstanding_ = &check;
    outstanding_request_ = request;
    sent_ms_ = now;
    sent_us_ = turn_us_;
}

void SwarmSession::result_arrived(const Message& result, std::uint64_t /*now*/) {
    if (outstanding_ == nullptr || result.request != outstanding_request_) {
        // A ping reply after its probe gave it up: no check is waiting for
        // it (the session treats it as the client does).
        return;
    }
    CheckStats& check = *outstanding_;
    outstanding_ = nullptr;
    // As the client's figures: from the turn that sent to the turn that
    // read, so a session handled late in a busy turn adds nothing.
    const std::uint64_t arrived = turn_us_;
    // Recorded before the outcome is looked at, so refused requests count in the latencies as
    // well.
    check.latency.record(arrived > sent_us_ ? arrived - sent_us_ : 0);
    if (result.failure == 0) {
        ++check.ok;
        return;
    }
    ++check.failed;
    // A failed result with request 0 is treated as the login's. The first such text is kept and
    // the session goes on until its turn ends it; finish() then fails it.
    if (result.request == 0 && failure_.empty()) {
        failure_ = "login refused: " + std::string(cut(result.text, refusal_text_bytes));
    }
}

void SwarmSession::ping_sent(std::uint64_t request) {
    // The probe keeps at most max_pending pings; a place is free once its
    // reply came, or else the oldest (given up) ping's is taken.
    PingSent* place = &pings_[0];
    for (PingSent& ping : pings_) {
        if (ping.request == 0) {
            place = &ping;
            break;
        }
        // Matters only when no place is free: with pings sent at 100, 300 and 200 us, the one from
        // 100 is overwritten.
        if (ping.sent_us < place->sent_us) place = &ping;
    }
    *place = PingSent{request, turn_us_};
}

void SwarmSession::rtt_measured(double rtt_ms, std::uint64_t request) {
    const std::uint64_t now = turn_us_;
    for (PingSent& ping : pings_) {
        if (ping.request == request && request != 0) {
            stats_.rtt.record(now > ping.sent_us ? now - ping.sent_us : 0);
            ping = PingSent{};
            return;
        }
    }
    // No stored ping matches, for instance because its place was taken over, so the probe's own
    // figure is used: 12.5 ms becomes 12500 us.
    stats_.rtt.record(static_cast<std::uint64_t>(rtt_ms * 1000.0));
}

void SwarmSession::prefetch(int step) const noexcept {
    switch (step) {
    case 0:
        prefetch_object(this);
        return;
    case 1:
        if (client_) client_->prefetch();
        if (turn_) prefetch_object(turn_.get());
        if (connection_) prefetch_object(connection_.get());
        if (adapter_) prefetch_bytes(adapter_.get(), 64);
        return;
    case 2:
        if (client_) client_->prefetch_stores();
        if (connection_) {
            prefetch_object(&connection_->tcp());
            connection_->tcp().prefetch_arrivals();
        }
        return;
    case 3:
        if (client_) client_->prefetch_index();
        return;
    default:
        return;
    }
}

// Each limit given here is the first instant at which the matching >= test succeeds, so a turn
// made exactly then ends the wait: started at 1000 with a timeout of 3000, the turn at 4000 finds
// 4000 - 1000 >= 3000.
std::uint64_t SwarmSession::next_deadline_ms() const noexcept {
    switch (phase_) {
    case SessionPhase::connecting:
        return start_ms_ + options_.connect_timeout_ms;
    case SessionPhase::joining:
        return std::min(turn_->next_deadline_ms(), connected_ms_ + join_limit_ms);
    case SessionPhase::active:
        if (outstanding_ != nullptr) {
            return std::min(turn_->next_deadline_ms(), sent_ms_ + result_limit_ms);
        }
        return turn_->next_deadline_ms();
    case SessionPhase::leaving:
        return client_->leave_deadline_ms();
    default:
        return never;
    }
}

} // namespace ravo::swarm
