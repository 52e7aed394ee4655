/*
 * Turns the entity messages of one session into replicas and shows them as markers through the
 * adapter. apply_record() filters by session, type and generation, then enter() adds a replica,
 * update() appends a sample and retire() removes the replica and remembers its generation.
 * render() uses up the samples that the render tick has passed and places each marker between the
 * ones left. on_world() changes the world and cuts the histories short, after which the next
 * render() spawns the markers that lack a handle.
 */
#include "client/world/replicas.hpp"

#include <algorithm>
#include <stdexcept>

#include "client/world/interpolation.hpp"
#include "shared/protocol/message/message_kind.hpp"
#include "shared/protocol/message/protocol_error.hpp"

namespace ravo {
namespace {

// Extrapolation reaches at most this many ticks past the newest sample,
// and only when the last two samples are at most max_extrapolation_span
// ticks apart.
constexpr double max_extrapolation_ticks = 3.0;
constexpr std::uint64_t max_extrapolation_span = 4;

bool tagged(const Replica& replica) {
    return replica.player != 0 || !replica.player_tag.empty();
}

// Relies on render() having dropped the samples that t has passed, so t lies before samples[1]
// when there is one. A t before the oldest sample holds that sample's pose.
Pose pose_at(const Replica& replica, double t) {
    const ReplicaSample& cur = replica.samples.front();
    const double cur_tick = static_cast<double>(cur.tick);
    if (replica.samples.size() >= 2) {
        if (t > cur_tick) {
            const ReplicaSample& next = replica.samples[1];
            // The divisor is above zero because update() appends only newer ticks. Samples at 100
            // and 104 with t = 101 give 0.25.
            const auto f = static_cast<float>((t - cur_tick) / static_cast<double>(next.tick - cur.tick));
            return lerp_pose(cur.pose, next.pose, f);
        }
        return cur.pose;
    }
    const ReplicaSample& prev = replica.previous;
    // A previous tick of 0 means there is no earlier sample. Requiring it to be below cur.tick
    // keeps the unsigned difference from wrapping and the divisor from being zero.
    if (t > cur_tick && prev.tick != 0 && prev.tick < cur.tick &&
        cur.tick - prev.tick <= max_extrapolation_span) {
        const double ahead = std::min(max_extrapolation_ticks, t - cur_tick);
        // The factor counts from prev, so 1 is cur itself. With samples at 100 and 104, t = 106
        // gives 1.5, and any t from 107 on stays at 1.75.
        const float f = static_cast<float>(ahead / static_cast<double>(cur.tick - prev.tick)) + 1.0f;
        return lerp_pose(prev.pose, cur.pose, f);
    }
    return cur.pose;
}

} // namespace

Replicas::Replicas(Adapter& adapter, std::uint64_t session, bool rendered)
    : adapter_(&adapter),
      session_(session),
      world_(adapter.world()),
      entries_(max_replicas, rendered ? ReplicaSamples::capacity : 1) {
    // Attached last, when every member is ready for on_world(). If this throws, the destructor
    // does not run, so nothing is detached.
    adapter.attach_listener(*this);
}

Replicas::~Replicas() {
    adapter_->detach_listener(*this);
    for (const auto& [entity, replica] : entries_) adapter_->remove_marker(replica.handle);
}

void Replicas::apply(const Message& message) { apply_record(message); }

void Replicas::apply(const EntityRecord& record) { apply_record(record); }

template <typename Record>
void Replicas::apply_record(const Record& message) {
    if (message.session != session_) return;
    if (is_type(message, MessageType::EntityEnter)) {
        // retired_ belongs to retire_tick_, which moves only here. With the tick at 50, an enter
        // at 49 is dropped, one at 50 is checked against retired_, and one at 51 empties the map
        // first.
        if (message.tick < retire_tick_) return;
        if (message.tick > retire_tick_) {
            retire_tick_ = message.tick;
            retired_.clear();
        }
        enter(message);
        return;
    }
    if (!is_type(message, MessageType::EntityUpdate) && !is_entity_retire(message)) return;
    Replica* replica = entries_.lookup(message.entity);
    // An id can be used again under a higher generation, so a late record for the earlier holder
    // must not touch the present one.
    if (replica == nullptr || replica->generation != message.generation) return;
    if (is_type(message, MessageType::EntityUpdate)) {
        update(message, *replica);
    } else {
        retire(message, *replica);
    }
}

template <typename Record>
void Replicas::enter(const Record& message) {
    const std::uint64_t entity = message.entity;
    auto retired = retired_.find(entity);
    // A retired generation must not come back through a late or repeated enter; a higher one may.
    if (retired != retired_.end() && retired->second >= message.generation) return;

    if (Replica* existing = entries_.lookup(entity)) {
        if (existing->generation >= message.generation) return;
        // The adapter is told and the marker removed before the erase, since existing points into
        // the table.
        adapter_->entity_retired(entity, existing->generation);
        adapter_->remove_marker(existing->handle);
        entries_.erase(entity);
    }
    // Checked after the replaced entry is gone, so a new generation still fits when the store is
    // full.
    if (entries_.size() >= max_replicas) throw std::runtime_error("replica limit");

    Replica& replica = entries_.insert(entity);
    replica.generation = message.generation;
    replica.samples.push_back(ReplicaSample{message.tick, message.pose});
    replica.player_tag = message.player_tag;
    replica.player = message.player;
    // Jumps up to the enter tick count as already seen.
    replica.last_jump_tick = message.tick;
    if (world_ != 0) spawn(entity, replica, message.pose);
}

template <typename Record>
void Replicas::retire(const Record& message, Replica& replica) {
    const std::uint64_t entity = message.entity;
    // An entity already in the map only overwrites its entry, so it passes even at the limit.
    if (retired_.size() >= max_retired && retired_.count(entity) == 0) {
        throw ProtocolError("too many distinct retirements at one tick");
    }
    retired_.insert_or_assign(entity, message.generation);
    adapter_->entity_retired(entity, message.generation);
    adapter_->remove_marker(replica.handle);
    // Comes last because replica refers to the slot being released.
    entries_.erase(entity);
}

template <typename Record>
void Replicas::update(const Record& message, Replica& replica) {
    // Late and repeated updates end here, before their jump or tag can have an effect.
    if (message.tick <= replica.samples.newest_tick()) return;
    // Updates may repeat the same jump tick; it is signalled once. The tick advances without a
    // marker too, so an old jump is not replayed on a marker spawned later.
    if (message.jump > replica.last_jump_tick) {
        replica.last_jump_tick = message.jump;
        if (world_ != 0 && replica.handle.world != 0) adapter_->marker_jumped(replica.handle, message.jump);
    }
    if (message.player_tag != replica.player_tag || message.player != replica.player) {
        replica.player_tag = message.player_tag;
        replica.player = message.player;
        if (replica.handle.world != 0) {
            adapter_->tag_marker(replica.handle, replica.player_tag, replica.player);
        }
    }
    if (message.relocated != 0 || world_ == 0) {
        // A relocation, or a world without markers, starts a fresh history.
        replica.samples.clear();
        // With no earlier sample to blend from, pose_at() returns the new pose and the marker does
        // not slide across the gap.
        replica.previous = ReplicaSample{};
    }
    replica.samples.push_back(ReplicaSample{message.tick, message.pose});
}

void Replicas::spawn(std::uint64_t entity, Replica& replica, const Pose& pose) {
    replica.handle = adapter_->spawn_entity_marker(session_, entity, replica.generation, pose);
    // Tags that arrived while there was no marker are applied here.
    if (replica.handle.world != 0 && tagged(replica)) {
        adapter_->tag_marker(replica.handle, replica.player_tag, replica.player);
    }
}

void Replicas::render(double tick) {
    if (world_ == 0) return;
    for (auto [entity, replica] : entries_) {
        auto& samples = replica.samples;
        // Stops with the last sample at or before tick in front. For samples at 100, 102 and 104
        // and tick 103, 100 becomes previous and 102 the front. One sample is left at least, which
        // pose_at() needs.
        while (samples.size() >= 2 && tick >= static_cast<double>(samples[1].tick)) {
            replica.previous = samples.front();
            samples.pop_front();
        }
        const Pose pose = pose_at(replica, tick);
        // A spawn that returned an empty handle is tried again at the next render.
        if (replica.handle.world == 0) {
            spawn(entity, replica, pose);
        } else {
            adapter_->move_marker(replica.handle, pose);
        }
    }
}

void Replicas::on_world(std::int32_t available, std::uint64_t world) {
    world_ = available == 1 ? world : 0;
    for (auto [entity, replica] : entries_) {
        // On a loss the adapter has already dropped every marker.
        if (available == 0) replica.handle = MarkerHandle{};
        while (replica.samples.size() > 1) replica.samples.pop_front();
        // The newest sample stays as the place to spawn at, while motion from before the change is
        // forgotten.
        replica.previous = ReplicaSample{};
    }
}

} // namespace ravo
