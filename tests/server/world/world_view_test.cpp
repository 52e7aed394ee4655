/*
 * Checks the world's movement rules and the choice of what a viewer sees of it. The first tests
 * drive avatars, bots and vehicles through World and read back their poses. The view tests then
 * select the desired entities and compare them with the known ones, which gives the lists of
 * entities to retire, enter and update. The selector is held against plain versions of the same
 * rules, written here without its copy of the world or its grid. The last test encodes single
 * entities and checks which fields a viewer's grant lets through.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "server/ops/capability.hpp"
#include "server/world/entity_records.hpp"
#include "server/world/view.hpp"
#include "server/world/world.hpp"
#include "shared/protocol/record.hpp"

namespace ravo::server {
namespace {

MotionInput walk(float move_x, float heading) {
    MotionInput input;
    input.move_x = move_x;
    input.heading = heading;
    return input;
}

TEST(World, AvatarFollowsItsInputAndStopsWhenInputGoesStale) {
    World world(20, 1);
    const std::uint64_t avatar = world.add_avatar(9, "p", true);
    const float x0 = world.find(avatar)->pose.x;
    world.set_avatar_input(avatar, 1, walk(1.0f, 90.0f), false, 1000);
    // One call runs all the ticks up to the given number, so 20 steps of 0.5 units are made here.
    world.advance(20, 1000);  // 20 ticks = one second at 10 units per second
    EXPECT_NEAR(world.find(avatar)->pose.x, x0 + 10.0f, 1e-3);
    EXPECT_FLOAT_EQ(world.find(avatar)->pose.heading, 90.0f);
    world.set_avatar_input(avatar, 1, walk(-1.0f, -90.0f), false, 1000);  // an old sequence
    // Sequence 1 was used already, so the reversed input is dropped whole: the avatar goes 0.5
    // further in the old direction.
    world.advance(21, 1050);
    EXPECT_NEAR(world.find(avatar)->pose.x, x0 + 10.5f, 1e-3);
    // The 19 ticks of this call all run at time 2000, a second after the last input, so none of
    // them moves the avatar.
    world.advance(40, 2000);  // no input for a second: the avatar stands
    EXPECT_NEAR(world.find(avatar)->pose.x, x0 + 10.5f, 1e-3);
    // An input longer than 1 moves at full speed, not faster.
    world.set_avatar_input(avatar, 2, walk(30.0f, 270.0f), true, 2000);
    // Twenty ticks at full speed add 10 units. An input of 30 taken as it is would add 300.
    world.advance(60, 2000);
    EXPECT_NEAR(world.find(avatar)->pose.x, x0 + 20.5f, 1e-3);
    // Headings are kept within half a turn either way, so 270 becomes 270 - 360 = -90.
    EXPECT_FLOAT_EQ(world.find(avatar)->pose.heading, -90.0f);
    // The jump carries the tick that the advance reached, not tick 40, at which the input came in.
    EXPECT_EQ(world.find(avatar)->jump_tick, 60u);
}

TEST(World, BotsMoveSmoothly) {
    World world(20, 1);
    world.populate(10, 0);
    std::map<std::uint64_t, Pose> last;
    for (const auto& [id, e] : world.entities()) {
        last[id] = e.pose;
    }
    for (std::uint64_t tick = 1; tick <= 400; ++tick) {
        world.advance(tick, tick * 50);
        for (const auto& [id, e] : world.entities()) {
            const float step = std::hypot(e.pose.x - last[id].x, e.pose.y - last[id].y);
            // These speeds give steps of 0.1 to 0.2, so the bounds leave some room on either side.
            // The lower one also shows that a bot never stands still.
            EXPECT_GT(step, 0.05f);  // 2 to 4 units per second at 20 ticks per second
            EXPECT_LT(step, 0.25f);
            EXPECT_LE(std::abs(e.pose.heading), 180.0f);
            last[id] = e.pose;
        }
    }
}

TEST(World, VehicleStatesNeedTheCurrentToken) {
    World world(20, 1);
    world.populate(0, 1);
    VehicleState state;
    state.x = 3.0f;
    state.y = 4.0f;
    state.vx = 5.0f;
    EXPECT_FALSE(world.set_vehicle_state(1, 77, 1, state, false, 10));  // parked: no token
    ASSERT_EQ(world.take_vehicle(1, 9, 77), TakeOutcome::taken);
    EXPECT_FALSE(world.set_vehicle_state(1, 78, 1, state, false, 10));
    // Sequence 1 is still good here, because the calls refused for their token did not use it up.
    EXPECT_TRUE(world.set_vehicle_state(1, 77, 1, state, false, 10));
    EXPECT_FLOAT_EQ(world.find(1)->pose.x, 3.0f);
    // The spawn point is 20 units away from (3, 4): more than 20 + 2 * speed is a relocation.
    EXPECT_TRUE(world.find(1)->relocated);
    world.finish_tick();
    state.x = 3.25f;
    // A move of 0.25 is ordinary driving, so the mark is not set.
    EXPECT_TRUE(world.set_vehicle_state(1, 77, 2, state, false, 60));
    EXPECT_FALSE(world.find(1)->relocated);
    // The position is the same as before; the flag passed with the state is enough to mark a
    // relocation.
    EXPECT_TRUE(world.set_vehicle_state(1, 77, 3, state, true, 110));
    EXPECT_TRUE(world.find(1)->relocated);
    // Releases by player, here 9, and not by vehicle or token. The vehicle must also lose its
    // speed, or it would seem to drive on without a driver.
    world.release_all(9);
    EXPECT_EQ(world.find(1)->vehicle.controller, 0u);
    EXPECT_FLOAT_EQ(world.find(1)->vehicle.motion.vx, 0.0f);
}

TEST(View, KnownEntitiesKeepEntityOrderThroughInsertsAndErasures) {
    std::mt19937 random(7);
    // The starting pairs are given out of order on purpose; iteration must still go by id.
    KnownEntities known{{5, 1}, {2, 3}};
    std::map<std::uint64_t, std::uint64_t> model{{5, 1}, {2, 3}};
    for (int step = 0; step < 2000; ++step) {
        // With only 40 ids, inserts, overwrites and erasures of both present and absent entries
        // come up often in 2000 steps.
        const std::uint64_t id = random() % 40;
        switch (random() % 3) {
        case 0: EXPECT_EQ(known.erase(id), model.erase(id)); break;
        case 1: known[id] = step; model[id] = step; break;
        default: EXPECT_EQ(known.count(id), model.count(id)); break;
        }
        using Entries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
        // The whole contents are compared after each step, so a misplaced entry shows at once.
        ASSERT_EQ(Entries(known.begin(), known.end()), Entries(model.begin(), model.end()));
    }
    known.clear();
    EXPECT_TRUE(known.empty());
    EXPECT_EQ(known.find(3), known.end());
}

// The plain definitions of selection and comparison, straight over the
// world's map, against which the selector's copy-based work is checked.
std::vector<std::uint64_t> plain_select(const World& world, const ViewLimits& limits,
                                        std::uint64_t own_entity, std::uint64_t own_player,
                                        bool with_vehicles, const KnownEntities& known) {
    // The score is the distance to the viewer, less a bonus for entities already in its view.
    // Lower is better.
    struct Candidate {
        float score;
        std::uint64_t id;
    };
    std::vector<Candidate> players;
    std::vector<Candidate> vehicles;
    std::vector<std::uint64_t> pinned;
    std::vector<std::uint64_t> desired;
    const Entity* own = world.find(own_entity);
    // A viewer without an entity looks from the origin.
    const float ox = own != nullptr ? own->pose.x : 0.0f;
    const float oy = own != nullptr ? own->pose.y : 0.0f;
    for (const auto& [id, e] : world.entities()) {
        if (id == own_entity) continue;
        if (e.kind == EntityKind::vehicle) {
            if (!with_vehicles) continue;
            // A vehicle driven by the viewer skips the contest by distance. Player 0 must not pin
            // anything, since a controller of 0 marks a vehicle without a driver.
            if (own_player != 0 && e.vehicle.controller == own_player) {
                pinned.push_back(id);
                continue;
            }
        } else if (!e.shown) {
            continue;
        }
        const float dx = e.pose.x - ox;
        const float dy = e.pose.y - oy;
        float score = std::sqrt(dx * dx + dy * dy);
        // With a hysteresis of 4, a known entity 10 units away scores 6 and holds its slot against
        // a new one 7 units away. This keeps entities at the edge from flickering in and out.
        if (known.count(id) != 0) score -= limits.hysteresis;
        (e.kind == EntityKind::vehicle ? vehicles : players).push_back({score, id});
    }
    // Breaking ties by id leaves one right order, so the two selections can be compared element by
    // element.
    const auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.score < b.score || (a.score == b.score && a.id < b.id);
    };
    if (own != nullptr) desired.push_back(own_entity);
    // The own avatar takes one of the replica slots, so a limit of 32 leaves 31 for others. The
    // test before the subtraction keeps the unsigned difference from wrapping when nothing is
    // left.
    const std::size_t np = std::min(limits.replicas > desired.size() ? limits.replicas - desired.size() : 0,
                                    players.size());
    std::partial_sort(players.begin(), players.begin() + static_cast<std::ptrdiff_t>(np), players.end(), nearer);
    // Pinned vehicles use up vehicle slots but are not themselves cut: with a limit of 0, a driven
    // vehicle is still sent and no other is.
    const std::size_t nv = std::min(limits.vehicles > pinned.size() ? limits.vehicles - pinned.size() : 0,
                                    vehicles.size());
    std::partial_sort(vehicles.begin(), vehicles.begin() + static_cast<std::ptrdiff_t>(nv), vehicles.end(), nearer);
    // The order is the own avatar, then the pinned vehicles, then the rest by score.
    desired.insert(desired.end(), pinned.begin(), pinned.end());
    std::size_t p = 0;
    std::size_t v = 0;
    // Merges the two sorted lists into one by score. Players at 3 and 9 with a vehicle at 5 come
    // out as 3, 5, 9.
    while (p < np || v < nv) {
        if (v >= nv || (p < np && nearer(players[p], vehicles[v]))) {
            desired.push_back(players[p++].id);
        } else {
            desired.push_back(vehicles[v++].id);
        }
    }
    return desired;
}

// Compares what a viewer knows with what it should see. Every id in desired must exist in the
// world, since the second loop looks it up without a check.
ViewDiff plain_diff(const World& world, const KnownEntities& known, const std::vector<std::uint64_t>& desired) {
    ViewDiff diff;
    const auto is_desired = [&desired](std::uint64_t id) {
        return std::find(desired.begin(), desired.end(), id) != desired.end();
    };
    for (const auto& [id, generation] : known) {
        const Entity* e = world.find(id);
        // An entity that has left the world is retired for good, unlike one that has only left the
        // view.
        if (e == nullptr) {
            diff.retire_world.emplace_back(id, generation);
        } else if (e->generation != generation) {
            // Another generation under the same id is a new life of the entity: the old one is
            // retired, and the new one enters if it is still wanted. It is entered in this loop,
            // so respawned entities stand before the newly seen ones.
            diff.retire_world.emplace_back(id, generation);
            if (is_desired(id)) diff.enter.push_back(id);
        } else if (!is_desired(id)) {
            diff.retire_view.emplace_back(id, generation);
        }
    }
    for (std::uint64_t id : desired) {
        const auto found = known.find(id);
        if (found == known.end()) {
            // An entity known under another generation matches neither branch here, as the first
            // loop has already entered it.
            diff.enter.push_back(id);
        } else if (world.find(id)->generation == found->second) {
            diff.update.push_back(id);
        }
    }
    return diff;
}

// Random worlds changed between views in every way the server changes
// them: moves, joins and departures, hidden avatars, taken, released and
// respawned vehicles, and views that knew entities now gone or respawned.
TEST(View, SelectionAndDiffMatchThePlainDefinitionsAcrossChangingWorlds) {
    struct Case {
        ViewLimits limits;
        std::uint32_t bots;
        std::uint32_t vehicles;
    };
    // The limits are replicas, vehicles and hysteresis. The cases include a world without
    // vehicles, no hysteresis at all, and a view with room for the viewer's avatar alone.
    const Case cases[] = {
        {ViewLimits{}, 60, 40},
        {ViewLimits{8, 3, 4.0f}, 20, 10},
        {ViewLimits{32, 32, 0.0f}, 5, 0},
        {ViewLimits{1, 0, 4.0f}, 10, 5},
        {ViewLimits{}, 1500, 20},  // large enough for the grid to leave most cells unvisited
    };
    std::mt19937 random(12345);
    const auto uniform = [&random](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        const Case& k = cases[c];
        World world(20, 1);
        world.populate(k.bots, k.vehicles);
        std::vector<std::uint64_t> avatars;
        // Every fifth avatar starts hidden, the first one included. That one is the viewer's own,
        // which is selected all the same.
        for (int i = 0; i < 30; ++i) avatars.push_back(world.add_avatar(100 + i, "p", i % 5 != 0));
        ViewSelector selector(k.limits);
        std::vector<std::uint64_t> desired;
        ViewDiff diff;
        KnownEntities known;
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            world.advance(world.tick() + 1, 50 * world.tick());
            // Coarse positions make equal distances (ties by id) common.
            for (int i = 0; i < 10 && !avatars.empty(); ++i) {
                Entity* e = world.find(avatars[random() % avatars.size()]);
                // Cutting to whole steps puts the avatars on a grid of 3 by 4 units. Seen from the
                // origin, (3, 4) and (-3, 4) are both 5 away.
                e->pose.x = static_cast<float>(static_cast<int>(uniform(-8.0f, 8.0f))) * 3.0f;
                e->pose.y = static_cast<float>(static_cast<int>(uniform(-8.0f, 8.0f))) * 4.0f;
            }
            // Now and then one far away, alone: the viewer then has to look
            // across empty cells, and others must find it across them.
            if (round % 11 == 5) {
                Entity* e = world.find(avatars[random() % avatars.size()]);
                e->pose.x = uniform(-3000.0f, 3000.0f);
                e->pose.y = uniform(-3000.0f, 3000.0f);
            }
            // Only the last avatar is ever removed, and never one of the last two, so the viewer
            // at the front stays the same throughout.
            if (round % 7 == 3 && avatars.size() > 2) {
                world.remove(avatars.back());
                avatars.pop_back();
            }
            if (round % 5 == 1) avatars.push_back(world.add_avatar(500 + round, "q", round % 2 == 0));
            if (k.vehicles != 0) {
                // Vehicle ids follow those of the bots: with 60 bots and 40 vehicles they run from
                // 61 to 100.
                const std::uint64_t vehicle = k.bots + 1 + random() % k.vehicles;
                switch (random() % 4) {
                case 0: world.take_vehicle(vehicle, 100, 7); break;         // the viewer drives it
                case 1: world.take_vehicle(vehicle, 101, 8); break;         // someone else does
                case 2: world.release_all(100); break;
                default: world.respawn_vehicle(vehicle); break;
                }
            }
            if (round % 9 == 0) world.show(avatars[random() % avatars.size()]);
            const std::uint64_t own = avatars.front();
            // Every third round asks for no vehicles, so those in view are retired and may enter
            // again in the next round.
            const bool with_vehicles = round % 3 != 2;
            selector.select(world, own, 100, with_vehicles, known, desired);
            const std::vector<std::uint64_t> expected = plain_select(world, k.limits, own, 100, with_vehicles, known);
            ASSERT_EQ(desired, expected);
            // Views that knew other things: the last view, gone ids, older generations.
            if (round % 4 == 0) known[9000 + round] = 1;
            if (round % 6 == 0 && !known.empty()) known.begin()->second += 1;
            selector.diff(world, known, desired, diff);
            const ViewDiff plain = plain_diff(world, known, desired);
            EXPECT_EQ(diff.retire_world, plain.retire_world);
            EXPECT_EQ(diff.retire_view, plain.retire_view);
            EXPECT_EQ(diff.enter, plain.enter);
            EXPECT_EQ(diff.update, plain.update);
            const auto in_world = [&world](std::uint64_t id) {
                return world.entities().count(id) != 0 ? &world.entities().at(id) : nullptr;
            };
            // Pointers are compared, so the selector has to hand out the world's own entities and
            // not its copies of them.
            for (std::uint64_t id : desired) EXPECT_EQ(selector.entity(world, id), in_world(id));
            ASSERT_EQ(diff.enter_entities.size(), diff.enter.size());
            // The entity lists run parallel to the id lists, so the same index must mean the same
            // entity in both.
            for (std::size_t i = 0; i < diff.enter.size(); ++i) EXPECT_EQ(diff.enter_entities[i], in_world(diff.enter[i]));
            ASSERT_EQ(diff.update_entities.size(), diff.update.size());
            for (std::size_t i = 0; i < diff.update.size(); ++i) EXPECT_EQ(diff.update_entities[i], in_world(diff.update[i]));
            // What the copy tells of each update is what the entity holds.
            ASSERT_EQ(diff.update_relocated.size(), diff.update.size());
            ASSERT_EQ(diff.update_drivers.size(), diff.update.size());
            for (std::size_t i = 0; i < diff.update.size(); ++i) {
                const Entity& e = *in_world(diff.update[i]);
                EXPECT_EQ(diff.update_relocated[i] != 0, e.relocated);
                const bool token = e.kind == EntityKind::vehicle && e.vehicle.control_token != 0;
                // A driver is told only for a vehicle with a control token; for anything else the
                // entry is 0.
                EXPECT_EQ(diff.update_drivers[i], token ? e.vehicle.controller : 0u);
            }
            // A list other than the one just selected is looked up afresh.
            std::vector<std::uint64_t> reversed(desired.rbegin(), desired.rend());
            selector.diff(world, known, reversed, diff);
            const ViewDiff plain_reversed = plain_diff(world, known, reversed);
            EXPECT_EQ(diff.enter, plain_reversed.enter);
            EXPECT_EQ(diff.update, plain_reversed.update);
            EXPECT_EQ(diff.retire_view, plain_reversed.retire_view);
            EXPECT_EQ(selector.entity(world, 9000), nullptr);
            // The view as the server then keeps it.
            known.clear();
            // Puts the selected entities with their present generations in place of the invented
            // entries, ready for the next round's hysteresis and diff.
            for (std::uint64_t id : desired) known[id] = world.entities().at(id).generation;
        }
    }
}

TEST(View, CapsReplicasAtThirtyTwoAndKeepsTheOwnAvatarFirst) {
    World world(20, 1);
    world.populate(60, 40);
    const std::uint64_t own = world.add_avatar(5, "me", true);
    ViewSelector selector;
    KnownEntities known;
    std::vector<std::uint64_t> desired;
    selector.select(world, own, 5, true, known, desired);
    ASSERT_FALSE(desired.empty());
    EXPECT_EQ(desired.front(), own);
    std::size_t players = 0;
    std::size_t vehicles = 0;
    for (std::uint64_t id : desired) {
        (world.find(id)->kind == EntityKind::vehicle ? vehicles : players) += 1;
    }
    // The count includes the own avatar, so 31 of the 60 bots are chosen. Vehicles have a limit of
    // their own, which makes 64 entities together.
    EXPECT_EQ(players, 32u);
    EXPECT_EQ(vehicles, 32u);
    selector.select(world, own, 5, false, known, desired);
    EXPECT_EQ(desired.size(), 32u);
}

TEST(View, DiffRetiresBeforeEnteringAndTellsRespawnsApart) {
    World world(20, 1);
    world.populate(2, 1);  // bots 1, 2; vehicle 3
    const std::uint64_t own = world.add_avatar(5, "me", true);
    // Each entry meets another case: own stays, bot 1 is no longer wanted, vehicle 3 is about to
    // respawn, and 77 does not exist.
    KnownEntities known{{own, 1}, {1, 1}, {3, 1}, {77, 1}};
    world.respawn_vehicle(3);
    std::vector<std::uint64_t> desired{own, 2, 3};
    ViewDiff diff;
    ViewSelector selector;
    selector.diff(world, known, desired, diff);
    EXPECT_EQ(diff.retire_view, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
    EXPECT_EQ(diff.retire_world,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 1}, {77, 1}}));
    // Vehicle 3 comes before bot 2 although desired has them the other way round, because
    // respawned entities are found while going through the known ones.
    EXPECT_EQ(diff.enter, (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(diff.update, (std::vector<std::uint64_t>{own}));
}

TEST(View, HysteresisKeepsKnownEntities) {
    World world(20, 1);
    world.populate(0, 2);  // vehicles at x = -20 and x = -14
    const std::uint64_t own = world.add_avatar(5, "me", true);
    // With a single vehicle slot the two vehicles compete, and the last entry of desired tells
    // which one won.
    ViewSelector selector(ViewLimits{32, 1, 4.0f});
    std::vector<std::uint64_t> desired;
    world.find(own)->pose = Pose{-17.5f, -20.0f, 0.0f, 0.0f};  // 1 unit nearer to vehicle 2
    selector.select(world, own, 5, true, KnownEntities{{1, 1}}, desired);
    EXPECT_EQ(desired.back(), 1u);
    world.find(own)->pose = Pose{-14.0f, -20.0f, 0.0f, 0.0f};  // 6 units nearer
    // Vehicle 1 scores 6 - 4 = 2 and vehicle 2 scores 0, so being known no longer saves the
    // farther one.
    selector.select(world, own, 5, true, KnownEntities{{1, 1}}, desired);
    EXPECT_EQ(desired.back(), 2u);
}

TEST(EntityRecords, ExtensionsFollowTheGrant) {
    World world(20, 0xE);
    world.populate(1, 1);  // bot 1, vehicle 2
    ASSERT_EQ(world.take_vehicle(2, 9, 4242), TakeOutcome::taken);
    world.find(1)->jump_tick = 3;
    // Both audiences are player 9, who drives the vehicle; they differ in the grant and in the
    // world frame.
    RecordAudience bare{10, capability_bit(Capability::Marker), 0, 0, 9};
    RecordAudience full{
        10, capability_bits({Capability::PlayerTags, Capability::Jumps, Capability::Vehicles}), 1, 0xE, 9};
    Message m;
    make_entity_record(m, MessageType::EntityUpdate, *world.find(1), bare, 5);
    // The record is encoded and decoded again, so the checks see what a client would receive. A
    // field that was left out comes back as zero or empty.
    Message d = decode_record(encode_record(m));
    EXPECT_EQ(d.world_frame, 0u);
    EXPECT_EQ(d.player, 0u);
    EXPECT_TRUE(d.player_tag.empty());
    EXPECT_EQ(d.jump, 0u);
    make_entity_record(m, MessageType::EntityUpdate, *world.find(1), full, 5);
    d = decode_record(encode_record(m));
    EXPECT_EQ(d.world_frame, 1u);
    EXPECT_EQ(d.frame_epoch, 0xEu);
    EXPECT_EQ(d.player_tag, "bot-1");
    EXPECT_EQ(d.player, 1u);
    EXPECT_EQ(d.jump, 3u);
    make_entity_record(m, MessageType::EntityEnter, *world.find(2), full, 5);
    d = decode_record(encode_record(m));
    EXPECT_TRUE(d.has_vehicle_transform);
    EXPECT_EQ(d.vehicle_model_key, 0x1001u);
    EXPECT_EQ(d.vehicle_spawn_generation, 1u);
    EXPECT_EQ(d.vehicle_control, 4242u);
    EXPECT_TRUE(d.player_tag.empty());
    // The grant stays full and the player changes, so a missing control token cannot be put down
    // to a missing capability.
    RecordAudience other = full;
    other.player = 10;
    make_entity_record(m, MessageType::EntityUpdate, *world.find(2), other, 5);
    d = decode_record(encode_record(m));
    EXPECT_EQ(d.vehicle_control, 0u);  // only the driver sees the token
    EXPECT_EQ(d.vehicle_spawn_generation, 0u);
}

} // namespace
} // namespace ravo::server
