#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/world/adapter.hpp"
#include "client/world/marker_handle.hpp"
#include "client/world/sample_ring.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo {

// The store's two clocks, named so that a value says which one it is on,
// and the tick time rendering follows:
// milliseconds of the steady clock, as the session's turn reads it (when a
// vehicle was rendered or reported);
using SteadyMs = std::uint64_t;
// milliseconds since the run started: the time a ClientState carries in
// client_time_ms, and what the driven vehicle's sends are timed on;
using SessionMs = std::uint64_t;
// a server tick with a fraction: where rendering stands between two ticks.
using RenderTick = double;

struct VehicleSample {
    std::uint64_t tick = 0;
    VehicleState state{};
};

// Display error still being blended out.
struct VehicleCorrection {
    float x = 0.0f;
    float y = 0.0f;
    float heading = 0.0f;
    float z = 0.0f;
};

// One vehicle entity: identity, control, binding in the adapter's world,
// its timed states and what driving and reporting it needs.
struct Vehicle {
    static constexpr std::size_t max_samples = 64;

    std::uint64_t generation = 0;
    std::uint64_t model_key = 0;
    std::uint64_t spawn = 0;
    std::uint64_t control = 0;         // the server's control token for us; 0 = not ours
    MarkerHandle handle{};             // zero = unbound
    std::uint64_t bound_world = 0;     // world the binding state belongs to
    bool controlled = false;           // the adapter was told it controls it
    bool model_reported = false;
    VehicleCondition last_condition{};
    SteadyMs condition_ms = 0;         // when the condition was last reported
    SampleRing<VehicleSample, max_samples> samples;  // oldest first, never empty
    VehicleState current{};            // last shown or driven
    VehicleCorrection correction{};
    bool extrapolating = false;
    bool correction_pending = false;
    VehicleState sent{};
    bool has_sent = false;
    SessionMs sent_ms = 0;             // the last send
    std::uint64_t relocation_start_tick = 0;
    std::uint64_t relocation_tick = 0;
    SessionMs relocation_until_ms = 0;
};

// The vehicles the server reports, bound to the adapter's world, shown at
// the render tick with cubic interpolation and a correction blend, and
// driven through the adapter while this client holds their control token.
class VehicleStore {
public:
    static constexpr std::size_t max_vehicles = 512;

    VehicleStore(Adapter& adapter, std::uint64_t session, std::uint32_t tick_rate);
    // Releases control and removes every bound vehicle from the world.
    ~VehicleStore();
    VehicleStore(const VehicleStore&) = delete;
    VehicleStore& operator=(const VehicleStore&) = delete;

    // One EntityEnter, EntityUpdate, EntityRetireA or EntityRetireB. An enter
    // without vehicle identity raises ProtocolError
    // "vehicle enter without identity".
    void apply(const Message& message);
    bool contains(std::uint64_t entity) const { return entries_.count(entity) != 0; }
    // Shows every vehicle at the session's render tick.
    void render(RenderTick tick, SteadyMs now);

    // Drives the first controlled vehicle one step; returns the ClientState
    // to send, if any.
    std::optional<Message> drive(const Message& welcome, std::uint64_t sequence,
                                 SessionMs session_ms);
    // At most one report on the driven vehicle; empty when nothing is due.
    std::string report(SteadyMs now);

    const std::map<std::uint64_t, Vehicle>& entries() const { return entries_; }
    std::uint64_t session() const { return session_; }
    std::uint32_t tick_rate() const { return tick_rate_; }
    RenderTick vehicle_render_tick() const { return vehicle_render_tick_; }
    SteadyMs render_ms() const { return render_ms_; }

private:
    void remove(std::map<std::uint64_t, Vehicle>::iterator it);
    void update(std::uint64_t entity, Vehicle& vehicle, const Message& message,
                const VehicleState& state);
    void render_vehicle(std::uint64_t entity, Vehicle& vehicle, std::uint64_t world,
                        double old_tick, double frame_s, double blend);
    VehicleState sample_history(Vehicle& vehicle, double tick) const;
    Vehicle* driven_vehicle(std::uint64_t& entity);

    Adapter* adapter_;
    std::uint64_t session_;
    std::uint32_t tick_rate_;
    std::map<std::uint64_t, Vehicle> entries_;
    RenderTick vehicle_render_tick_ = 0.0;
    SteadyMs render_ms_ = 0;  // the last render
};

} // namespace ravo
