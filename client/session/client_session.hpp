#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/world/adapter.hpp"
#include "client/world/render_clock.hpp"
#include "client/world/replicas.hpp"
#include "client/world/vehicle_store.hpp"
#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The values of the "active" event, handed to `on_active` when the server
// confirms the join.
struct ActiveEvent {
    std::uint64_t session = 0;   // of the confirming SessionActive
    std::uint64_t entity = 0;    // the own avatar (Welcome)
    std::uint64_t player = 0;    // the own player (Welcome)
    std::uint64_t frame = 0;     // the Welcome's world_frame
    std::uint64_t epoch = 0;     // the Welcome's frame_epoch
    bool awaiting_world = false; // WorldReadiness granted
    std::uint64_t join_ms = 0;   // ms from the start of the run
};

// The states a session passes, in order. A failure raises instead of
// entering a state of its own: the session is over.
// The render delay both programs give their sessions: replicas are shown
// this far behind the newest server tick.
inline constexpr std::int32_t default_render_delay_ms = 200;

enum class SessionState : std::uint8_t {
    AwaitingWelcome,    // the Hello is out
    AwaitingBaseline,   // the Welcome accepted and the Join out
    AwaitingActivation, // the baseline acknowledged
    Active,             // the server confirmed the join
};

// "awaiting_welcome", "awaiting_baseline", "awaiting_activation", "active".
std::string_view session_state_name(SessionState state) noexcept;

// How far leaving has come (see ClientSession::leave_step).
enum class LeaveProgress : std::uint8_t {
    Draining,      // the queue, the Leave included, is still going out
    AwaitingClose, // everything is out; the server has not closed yet
    Closed,        // the server closed the connection: done
};

// The client's protocol state of one connection: handshake, join, baseline,
// activation, live checks, the local step and leaving. Refers to the
// adapter, endpoint and connection (owned by the caller); owns the replica
// and vehicle stores once the Welcome has created them.
class ClientSession {
public:
    // The server must send a refreshing record within this time.
    static constexpr std::uint64_t silence_limit_ms = 5000;

    // Queues the Hello (offer OR the adapter's capabilities, the host
    // profile as compatibility text). Sends nothing by itself.
    ClientSession(Adapter& adapter, net::Endpoint& endpoint, net::Connection& connection,
                  std::uint64_t start_ms, std::uint64_t capabilities,
                  std::int32_t render_delay_ms, std::string host_profile);

    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Processes every record received so far; raises on every failure.
    void tick(std::uint64_t now);
    // Same, from a caller that waits for the socket's readiness: with
    // `readable` false the socket has shown nothing to read, so nothing is
    // received unless the connection holds input above the socket or the
    // silence limit is reached. The limits are checked as by tick(now).
    void tick(std::uint64_t now, bool readable);
    // The local step: own ClientState and vehicle drive every 50 ms, then
    // rendering at the render tick. Does nothing until the session is active.
    // The same as send_states followed by render.
    void step(std::uint64_t now);
    // The sending half of the local step: the own ClientState and the driven
    // vehicle's state, each when its 50 ms are over.
    void send_states(std::uint64_t now);
    // The rendering half: advances the render clock and moves every replica
    // and vehicle marker to the render tick. With `replicas` false the
    // replicas' markers stay where they are (for a caller that does not show
    // them); vehicles, whose binding and control drive the session, are
    // always rendered.
    void render(std::uint64_t now, bool replicas = true);
    // The earliest time at which send_states has something to send, or at
    // which the silence limit runs out: the session's own next deadline.
    std::uint64_t next_deadline_ms() const noexcept;
    // Whether the vehicle store holds a vehicle this client drives.
    bool drives_vehicle() const noexcept;
    // Leaving, only after an accepted Welcome. begin_leave queues the Leave;
    // each leave_step then takes one turn: while the queue has not drained
    // it polls and flushes, then it polls and discards what arrives until
    // the server closes. Draining and closing share one limit of 5000 ms
    // from begin_leave: past it leave_step raises std::runtime_error "leave
    // timed out" (queue not drained) or "server did not close session".
    void begin_leave(std::uint64_t now);
    LeaveProgress leave_step(std::uint64_t now);
    // Both on the steady clock, until the server has closed: yields between
    // turns of draining and sleeps 1 ms between turns of waiting.
    void leave();

    // Queues a Login (request 0) or a Command (next request id); returns it.
    std::uint64_t send_request(MessageType type, std::string_view text);
    // Queues a ping Command (ids from 2^48 + 1); returns its id.
    std::uint64_t send_ping(std::string_view text);

    // Whether the replicas are ever rendered (the default). A session whose
    // replicas nobody shows keeps only each replica's newest sample, with
    // every check on what it receives unchanged. Set before the Welcome.
    void set_replicas_rendered(bool rendered) noexcept { replicas_rendered_ = rendered; }
    bool replicas_rendered() const noexcept { return replicas_rendered_; }

    // For a caller that turns many sessions one after another: asks the
    // cache, a few sessions ahead, for what this session's next turn reads
    // first. Each step reads only what the step before asked for:
    // prefetch() this session's own state, prefetch_stores() the replica
    // store, prefetch_index() the replica table's index.
    void prefetch() const noexcept;
    void prefetch_stores() const noexcept;
    void prefetch_index() const noexcept;

    // Destroys the vehicle store, then the replica store (releasing their
    // markers in the adapter).
    void release_stores();

    SessionState state() const noexcept { return state_; }
    bool active() const noexcept { return state_ == SessionState::Active; }
    std::uint64_t start_ms() const noexcept { return start_ms_; }
    std::uint64_t active_since_ms() const noexcept { return active_since_ms_; }
    std::uint64_t deadline_ms() const noexcept { return deadline_ms_; }
    // When leave_step gives up (0 before begin_leave).
    std::uint64_t leave_deadline_ms() const noexcept { return leave_deadline_ms_; }
    // Highest server tick received and its receive time.
    std::uint64_t latest_tick() const noexcept { return render_clock_.latest_tick(); }
    std::uint64_t latest_tick_ms() const noexcept { return render_clock_.latest_tick_ms(); }
    const RenderClock& render_clock() const noexcept { return render_clock_; }
    const Message& hello() const noexcept { return hello_; }
    // The accepted Welcome; its session is 0 until one was accepted.
    const Message& welcome() const noexcept { return welcome_; }
    // The granted capability bits (0 before the Welcome).
    std::uint64_t granted() const noexcept { return welcome_.capabilities; }
    // Absent (null) until the Welcome created them.
    Replicas* replicas() noexcept { return replicas_.get(); }
    const Replicas* replicas() const noexcept { return replicas_.get(); }
    VehicleStore* vehicles_store() noexcept { return vehicles_store_.get(); }
    const VehicleStore* vehicles_store() const noexcept { return vehicles_store_.get(); }

    // Hooks set by the caller after construction; each may stay empty. They
    // are called from tick, in the order the records arrived.
    // Result and Notice messages of an active session with gameplay, with
    // the time of the tick that read them.
    std::function<void(const Message&, std::uint64_t now)> on_message;
    // A Reject's reason and detail, before the session fails.
    std::function<void(std::uint64_t reason, const std::string& detail)> on_reject;
    // The server confirmed the join (SessionActive).
    std::function<void(const ActiveEvent&)> on_active;

private:
    // Receives and handles every record received so far.
    void receive_records(std::uint64_t now);
    void handle_reject(const Message& message);
    void accept_welcome(const Message& message);
    // `Record` is Message or EntityRecord.
    template <typename Record> void check_common(const Record& message) const;
    void apply_baseline_record(const Message& message, std::uint64_t now);
    void apply_joined_record(const Message& message, std::uint64_t now);
    // An entity record decoded straight into its fields, once joined,
    // applied as apply_joined_record applies it; false, with nothing done,
    // for one the vehicle store takes (it then goes through a Message).
    // (receive_records takes this way only without a vehicle store.)
    bool apply_usual_entity(const EntityRecord& record, std::uint64_t now);
    void note_entity_record(std::uint64_t tick, bool entity_state, std::uint64_t now);
    void route(const Message& message);
    void queue(const Message& message);
    void require_gameplay() const;

    Adapter& adapter_;
    net::Endpoint& endpoint_;
    net::Connection& connection_;
    std::int32_t render_delay_ms_;
    bool replicas_rendered_ = true;
    std::uint64_t start_ms_;
    std::uint64_t deadline_ms_;
    std::uint64_t state_sequence_ = 0;
    std::uint64_t next_state_ms_ = 0;
    std::uint64_t request_sequence_ = 0;
    std::uint64_t vehicle_state_sequence_ = 0;
    std::uint64_t next_vehicle_state_ms_ = 0;
    std::uint64_t ping_sequence_ = 0;
    RenderClock render_clock_;
    std::vector<Message> baseline_;
    SessionState state_ = SessionState::AwaitingWelcome;
    Message hello_;
    std::unique_ptr<Replicas> replicas_;
    std::unique_ptr<VehicleStore> vehicles_store_;
    Message welcome_;
    std::uint64_t active_since_ms_ = 0;
    std::uint64_t leave_deadline_ms_ = 0;
};

} // namespace ravo
