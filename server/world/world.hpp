#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "shared/protocol/message/message.hpp"
#include "server/world/bot_path.hpp"

namespace ravo::server {

enum class EntityKind : std::uint8_t { avatar, bot, vehicle };

// What a vehicle carries beside its pose.
struct VehicleData {
    std::uint64_t model_key = 0;
    std::uint64_t spawn_generation = 1;  // never 0
    VehicleState motion{};               // pitch, roll, vx, vy, vz, yaw_rate (x, y, heading, z unused)
    Pose spawn{};                        // where it is (re)spawned
    std::uint64_t controller = 0;        // player driving it; 0 = parked
    std::uint64_t control_token = 0;     // the controller's token; 0 when parked
    std::uint64_t last_state_ms = 0;     // when the controller last sent a state
    std::uint64_t last_sequence = 0;     // newest state sequence taken from the controller
    std::int32_t condition[3] = {1000, 1000, 1000};
    bool wrecked = false;
    std::uint64_t reported_model = 0;    // model key the controller reported, 0 = none
};

// One entity of the shared world: a player's avatar, a bot or a vehicle.
struct Entity {
    std::uint64_t id = 0;
    std::uint64_t generation = 1;  // a respawn of the same id has a higher one
    EntityKind kind = EntityKind::avatar;
    Pose pose{};
    std::uint64_t player = 0;      // avatar and bot: the player shown by its tag
    std::string tag;               // display name, 1 to 32 printable bytes
    bool shown = true;             // false: not yet shown to other players
    bool relocated = false;        // moved discontinuously since the last records
    std::uint64_t jump_tick = 0;   // tick of the latest jump, 0 = none
    bool jump_pending = false;     // a jump reported since the last tick
    // Avatars: the owner's newest movement input.
    MotionInput input{};
    std::uint64_t input_ms = 0;
    std::uint64_t input_sequence = 0;
    BotPath bot{};
    VehicleData vehicle{};
};

enum class TakeOutcome { taken, already_yours, busy, not_a_vehicle };
enum class ReleaseOutcome { released, not_yours, not_a_vehicle };

// The shared world: every entity, advanced tick by tick. Entity ids are
// never reused within a run.
class World {
public:
    // Avatar speed: world units per second for an input of length 1.
    static constexpr float avatar_speed = 10.0f;
    // An input older than this stops the avatar (the client went quiet).
    static constexpr std::uint64_t input_hold_ms = 500;
    // Coordinates are kept within this distance of the origin.
    static constexpr float world_limit = 100000.0f;

    World(std::uint32_t tick_rate, std::uint64_t epoch);

    std::uint64_t tick() const { return tick_; }
    std::uint64_t epoch() const { return epoch_; }
    // The identifier of the one shared world frame (non-zero).
    std::uint64_t frame() const { return 1; }
    std::uint32_t tick_rate() const { return tick_rate_; }

    // Adds `bots` bots walking circles and `vehicles` parked vehicles.
    void populate(std::uint32_t bots, std::uint32_t vehicles);

    // A new avatar for `player` at the next spawn point; returns its id.
    std::uint64_t add_avatar(std::uint64_t player, std::string tag, bool shown);
    void remove(std::uint64_t entity);

    // Handing out a changeable entity counts as a change of the world.
    Entity* find(std::uint64_t entity);
    const Entity* find(std::uint64_t entity) const;
    // Changes with every change of the world (and every changeable entity
    // handed out); never the same for two different states of any world of
    // the process, so that a copy of it can tell whether it is current.
    std::uint64_t revision() const { return revision_; }
    const std::map<std::uint64_t, Entity>& entities() const { return entities_; }

    // The owner's movement input for its avatar (finite values, checked by
    // the caller). Older sequences than the newest taken are ignored.
    void set_avatar_input(std::uint64_t entity, std::uint64_t sequence, const MotionInput& input,
                          bool jump, std::uint64_t now_ms);
    void set_tag(std::uint64_t entity, std::string tag);
    void show(std::uint64_t entity);

    // A controller's state of its vehicle (already range-checked by the
    // decoder). Returns false when `token` is not the vehicle's current
    // control token (a stale state after a change of control).
    bool set_vehicle_state(std::uint64_t entity, std::uint64_t token, std::uint64_t sequence,
                           const VehicleState& state, bool relocated, std::uint64_t now_ms);

    TakeOutcome take_vehicle(std::uint64_t entity, std::uint64_t player, std::uint64_t token);
    ReleaseOutcome release_vehicle(std::uint64_t entity, std::uint64_t player);
    // Parks every vehicle `player` controls.
    void release_all(std::uint64_t player);
    // Brings a vehicle back to its spawn point as a new spawn (higher
    // generation and spawn generation), parked.
    void respawn_vehicle(std::uint64_t entity);

    // Advances to `new_tick` (above the current one): moves avatars by their
    // inputs over the elapsed ticks and bots along their paths.
    void advance(std::uint64_t new_tick, std::uint64_t now_ms);
    // Clears the per-tick flags once the tick's records have been sent.
    void finish_tick();

private:
    std::uint64_t next_id() { return ++last_id_; }
    void changed();
    Pose next_spawn_point();

    std::uint32_t tick_rate_;
    std::uint64_t epoch_;
    std::uint64_t tick_ = 0;
    std::uint64_t last_id_ = 0;
    std::uint64_t spawn_count_ = 0;
    std::map<std::uint64_t, Entity> entities_;
    std::uint64_t revision_ = 0;
};

// IEEE remainder of v by 360: the angle in -180 to 180.
float wrap_degrees(float v);

} // namespace ravo::server
