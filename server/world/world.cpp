/*
 * Keeps the entities in a map by id and changes them through calls that each take a new revision,
 * so that copies made elsewhere can tell they are outdated. Inputs are only stored when they
 * arrive and move avatars in advance, whereas vehicle states set the pose at once. A tick runs
 * advance first, then the sending of records, then finish_tick, which clears the relocation flags
 * those records read.
 */
#include "server/world/world.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ravo::server {
namespace {

constexpr std::uint64_t model_keys[] = {0x1001, 0x1002, 0x1003, 0x1004};

// Revisions of all worlds come from one counter, so no two states share one.
std::atomic<std::uint64_t> last_revision{0};

float clamp_coordinate(float v) {
    return std::clamp(v, -World::world_limit, World::world_limit);
}

} // namespace

// 270 becomes -90 and 180 stays 180, but 540 becomes -180, because a tie between two multiples
// goes to the even one.
float wrap_degrees(float v) {
    return std::remainder(v, 360.0f);
}

World::World(std::uint32_t tick_rate, std::uint64_t epoch) : tick_rate_(tick_rate), epoch_(epoch) {
    changed();
}

// Relaxed order is enough, as the counter only has to give unique numbers. Adding 1 makes the
// first revision 1, so 0 never belongs to a constructed world.
void World::changed() {
    revision_ = last_revision.fetch_add(1, std::memory_order_relaxed) + 1;
}

void World::populate(std::uint32_t bots, std::uint32_t vehicles) {
    changed();
    for (std::uint32_t i = 0; i < bots; ++i) {
        Entity bot;
        bot.id = next_id();
        bot.kind = EntityKind::bot;
        bot.player = bot.id;
        bot.tag = "bot-" + std::to_string(i + 1);
        bot.bot = bot_path_for(i);
        // Taken from the current tick in the same way as in advance, so a bot starts where its
        // path has it at that time.
        bot.pose = bot_pose(bot.bot, static_cast<double>(tick_) / tick_rate_);
        entities_.emplace(bot.id, std::move(bot));
    }
    for (std::uint32_t i = 0; i < vehicles; ++i) {
        Entity vehicle;
        vehicle.id = next_id();
        vehicle.kind = EntityKind::vehicle;
        // Rows of ten: vehicle 12 stands at x = -20 + 6 * 2 = -8 and y = -20 - 8 * 1 = -28.
        vehicle.pose.x = -20.0f + 6.0f * static_cast<float>(i % 10);
        vehicle.pose.y = -20.0f - 8.0f * static_cast<float>(i / 10);
        vehicle.pose.heading = 0.0f;
        vehicle.vehicle.model_key = model_keys[i % 4];
        vehicle.vehicle.spawn = vehicle.pose;
        entities_.emplace(vehicle.id, std::move(vehicle));
    }
}

// Walks an 8 by 8 grid of points 3 units apart: n = 9 gives (-7.5, -9), and n = 64 is back at the
// first point (-10.5, -6).
Pose World::next_spawn_point() {
    const std::uint64_t n = spawn_count_++;
    Pose pose;
    pose.x = -10.5f + 3.0f * static_cast<float>(n % 8);
    pose.y = -6.0f - 3.0f * static_cast<float>((n / 8) % 8);
    pose.heading = 90.0f;
    return pose;
}

std::uint64_t World::add_avatar(std::uint64_t player, std::string tag, bool shown) {
    changed();
    Entity avatar;
    avatar.id = next_id();
    avatar.kind = EntityKind::avatar;
    avatar.player = player;
    avatar.tag = std::move(tag);
    avatar.shown = shown;
    avatar.pose = next_spawn_point();
    const std::uint64_t id = avatar.id;
    entities_.emplace(id, std::move(avatar));
    return id;
}

void World::remove(std::uint64_t entity) {
    changed();
    entities_.erase(entity);
}

// The revision is taken before the caller writes, so writes through the pointer belong before the
// next copy of the world. The pointer lasts until the entity is removed; adding or removing others
// does not move it.
Entity* World::find(std::uint64_t entity) {
    changed();
    const auto found = entities_.find(entity);
    return found == entities_.end() ? nullptr : &found->second;
}

const Entity* World::find(std::uint64_t entity) const {
    const auto found = entities_.find(entity);
    return found == entities_.end() ? nullptr : &found->second;
}

void World::set_avatar_input(std::uint64_t entity, std::uint64_t sequence, const MotionInput& input,
                             bool jump, std::uint64_t now_ms) {
    Entity* avatar = find(entity);
    // input_sequence starts at 0, so the first input accepted needs a sequence of at least 1.
    if (avatar == nullptr || avatar->kind != EntityKind::avatar || sequence <= avatar->input_sequence) {
        return;
    }
    avatar->input_sequence = sequence;
    avatar->input = input;
    avatar->input_ms = now_ms;
    // Only ever set here: a later input without a jump in the same tick must not cancel one still
    // waiting for advance.
    if (jump) {
        avatar->jump_pending = true;
    }
}

void World::set_tag(std::uint64_t entity, std::string tag) {
    if (Entity* e = find(entity)) {
        e->tag = std::move(tag);
    }
}

void World::show(std::uint64_t entity) {
    if (Entity* e = find(entity)) {
        e->shown = true;
    }
}

bool World::set_vehicle_state(std::uint64_t entity, std::uint64_t token, std::uint64_t sequence,
                              const VehicleState& state, bool relocated, std::uint64_t now_ms) {
    Entity* e = find(entity);
    // Parked vehicles have token 0, so without the zero test a state with token 0 would be taken
    // for one of them.
    if (e == nullptr || e->kind != EntityKind::vehicle || e->vehicle.control_token == 0 ||
        e->vehicle.control_token != token) {
        return false;
    }
    VehicleData& v = e->vehicle;
    if (sequence <= v.last_sequence) {
        return true;  // an older state overtaken by a newer one: nothing to do
    }
    v.last_sequence = sequence;
    v.last_state_ms = now_ms;
    // A jump further than the vehicle could have driven counts as a
    // relocation, so that viewers do not interpolate across it.
    const float dx = state.x - e->pose.x;
    const float dy = state.y - e->pose.y;
    const float dz = state.z - e->pose.z;
    const float moved = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float speed = std::sqrt(state.vx * state.vx + state.vy * state.vy + state.vz * state.vz);
    // At a reported speed of 30 the limit is 2 * 30 + 20 = 80 units. The flag is never cleared
    // here, so a later small move in the same tick does not hide an earlier jump.
    if (relocated || moved > 2.0f * speed + 20.0f) {
        e->relocated = true;
    }
    e->pose.x = clamp_coordinate(state.x);
    e->pose.y = clamp_coordinate(state.y);
    e->pose.z = clamp_coordinate(state.z);
    e->pose.heading = wrap_degrees(state.heading);
    // Position and heading live in the pose, so those fields of the motion stay zero.
    v.motion = VehicleState{};
    v.motion.pitch = state.pitch;
    v.motion.roll = state.roll;
    v.motion.vx = state.vx;
    v.motion.vy = state.vy;
    v.motion.vz = state.vz;
    v.motion.yaw_rate = state.yaw_rate;
    return true;
}

TakeOutcome World::take_vehicle(std::uint64_t entity, std::uint64_t player, std::uint64_t token) {
    Entity* e = find(entity);
    if (e == nullptr || e->kind != EntityKind::vehicle) {
        return TakeOutcome::not_a_vehicle;
    }
    if (e->vehicle.controller == player) {
        return TakeOutcome::already_yours;
    }
    if (e->vehicle.controller != 0) {
        return TakeOutcome::busy;
    }
    e->vehicle.controller = player;
    e->vehicle.control_token = token;
    // Sequences count afresh for each controller; with the old value kept, a new driver starting
    // low would have its states ignored. Time 0 keeps advance from treating the driver as quiet
    // before its first state.
    e->vehicle.last_sequence = 0;
    e->vehicle.last_state_ms = 0;
    e->vehicle.reported_model = 0;
    return TakeOutcome::taken;
}

ReleaseOutcome World::release_vehicle(std::uint64_t entity, std::uint64_t player) {
    Entity* e = find(entity);
    if (e == nullptr || e->kind != EntityKind::vehicle) {
        return ReleaseOutcome::not_a_vehicle;
    }
    // Player 0 is refused because it would equal the controller of a parked vehicle.
    if (e->vehicle.controller != player || player == 0) {
        return ReleaseOutcome::not_yours;
    }
    e->vehicle.controller = 0;
    e->vehicle.control_token = 0;
    e->vehicle.motion = VehicleState{};
    return ReleaseOutcome::released;
}

void World::release_all(std::uint64_t player) {
    for (auto& [id, e] : entities_) {
        if (e.kind == EntityKind::vehicle && e.vehicle.controller == player && player != 0) {
            // Releasing changes fields only and leaves the map as it is, so the loop may go on.
            release_vehicle(id, player);
        }
    }
}

void World::respawn_vehicle(std::uint64_t entity) {
    Entity* e = find(entity);
    if (e == nullptr || e->kind != EntityKind::vehicle) {
        return;
    }
    // The higher generation makes viewers retire the old spawn and enter the new one. Clearing the
    // token below also cuts off the former driver's states.
    e->generation += 1;
    VehicleData& v = e->vehicle;
    v.spawn_generation += 1;
    v.controller = 0;
    v.control_token = 0;
    v.motion = VehicleState{};
    v.condition[0] = v.condition[1] = v.condition[2] = 1000;
    v.wrecked = false;
    v.reported_model = 0;
    e->pose = v.spawn;
    e->relocated = false;  // a new spawn enters afresh
}

void World::advance(std::uint64_t new_tick, std::uint64_t now_ms) {
    // Returns before taking a revision, so a repeated tick leaves copies of the world current.
    if (new_tick <= tick_) {
        return;
    }
    changed();
    // Skipped ticks are covered in one step: 3 ticks at a rate of 30 give 0.1 s, which moves an
    // avatar with full input 1 unit.
    const float dt = static_cast<float>(new_tick - tick_) / static_cast<float>(tick_rate_);
    tick_ = new_tick;
    const double seconds = static_cast<double>(tick_) / tick_rate_;
    for (auto& [id, e] : entities_) {
        switch (e.kind) {
        case EntityKind::avatar: {
            // Time 0 means no input yet. now_ms has to come from the clock that stamped the
            // inputs, as the difference is unsigned.
            if (e.input_ms != 0 && now_ms - e.input_ms <= input_hold_ms) {
                float mx = e.input.move_x;
                float my = e.input.move_y;
                const float length = std::sqrt(mx * mx + my * my);
                // Only longer inputs are scaled: (3, 4) becomes (0.6, 0.8), while (0.5, 0) still
                // walks at half speed.
                if (length > 1.0f) {
                    mx /= length;
                    my /= length;
                }
                e.pose.x = clamp_coordinate(e.pose.x + mx * avatar_speed * dt);
                e.pose.y = clamp_coordinate(e.pose.y + my * avatar_speed * dt);
                e.pose.heading = wrap_degrees(e.input.heading);
                e.pose.z = clamp_coordinate(e.input.z);
            }
            // Outside the hold test, so a reported jump is stamped even when the input has gone
            // stale.
            if (e.jump_pending) {
                e.jump_pending = false;
                e.jump_tick = tick_;
            }
            break;
        }
        case EntityKind::bot:
            // Computed from the total time rather than added up step by step, so no error gathers
            // and skipped ticks do not matter.
            e.pose = bot_pose(e.bot, seconds);
            break;
        case EntityKind::vehicle:
            // A driven vehicle whose controller went quiet stops where it is.
            if (e.vehicle.controller != 0 && e.vehicle.last_state_ms != 0 &&
                now_ms - e.vehicle.last_state_ms > input_hold_ms) {
                // Pitch, roll and control stay as they are; the driver's next accepted state sets
                // the motion again.
                e.vehicle.motion.vx = e.vehicle.motion.vy = e.vehicle.motion.vz = 0.0f;
                e.vehicle.motion.yaw_rate = 0.0f;
            }
            break;
        }
    }
}

// Has to follow the sending of the tick's records, or viewers would interpolate across a
// relocation.
void World::finish_tick() {
    changed();
    for (auto& [id, e] : entities_) {
        e.relocated = false;
    }
}

} // namespace ravo::server
