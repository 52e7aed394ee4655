// Views synced in the order of the viewers' places give every viewer the
// same records, byte for byte and key for key, as views synced in the
// order the viewers came: two equal worlds over many ticks, with walkers,
// joins, leaves, driven vehicles and viewers of every kind of grant.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/protocol/message/capability.hpp"
#include "server/session/view_sync.hpp"
#include "server/world/place_order.hpp"
#include "server/world/view.hpp"
#include "server/world/view_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {
namespace {

// The ViewSync is held by pointer, so it stays at one address while Watchers move inside the
// vector on growth and erasure.
struct Watcher {
    Viewer viewer;
    std::unique_ptr<ViewSync> sync;
};

using Sent = std::vector<std::pair<std::string, std::uint64_t>>;  // whole record, key

// One world and its viewers, as the server holds them.
struct Universe {
    Universe() { world.populate(12, 10); }

    // Adds an avatar with its viewer and files the baseline records under the player's number.
    // Both universes must get the same calls in the same order, or their entity ids would no
    // longer match.
    void join(std::uint64_t player, std::uint64_t grant, bool vehicles, std::map<std::uint64_t, Sent>& sent) {
        Watcher w;
        w.viewer.entity = world.add_avatar(player, "p" + std::to_string(player), true);
        w.viewer.player = player;
        w.viewer.vehicles = vehicles;
        w.viewer.audience.session = 1000 + player;
        w.viewer.audience.granted = grant;
        w.viewer.audience.player = player;
        // A viewer without the shared frame keeps the frame and epoch its audience was built with.
        if (has_capability(grant, Capability::SharedWorldFrame)) {
            w.viewer.audience.world_frame = world.frame();
            w.viewer.audience.frame_epoch = world.epoch();
        }
        w.sync = std::make_unique<ViewSync>(selector, records);
        std::vector<OutgoingRecord> out;
        w.sync->baseline(world, w.viewer, 32, out);
        // The baseline opens the player's list, so the comparison covers it as well as the later
        // ticks.
        for (const OutgoingRecord& r : out) sent[player].emplace_back(r.whole(), r.key);
        watchers.push_back(std::move(w));
    }

    // The vehicles and the avatar go first, because both are reached through the watcher that the
    // last line erases. The watchers behind it move down by one, so an index names the same viewer
    // in both universes only while both lists change alike. What the player was sent stays in the
    // map and is still compared.
    void leave(std::size_t index) {
        world.release_all(watchers[index].viewer.player);
        world.remove(watchers[index].viewer.entity);
        watchers.erase(watchers.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // One tick's views; `by_place` syncs them in the order of their places.
    void sync(bool by_place, std::map<std::uint64_t, Sent>& sent) {
        // Pointers are sorted in place of the watchers themselves: the list must stay in join
        // order, since the test picks viewers by index in both universes. They hold for this call
        // because nothing here adds or erases a watcher.
        std::vector<Watcher*> order;
        for (Watcher& w : watchers) order.push_back(&w);
        if (by_place) {
            place_order.sort(selector, world, order, [](const Watcher* w) { return w->viewer.entity; });
        }
        for (Watcher* w : order) {
            std::vector<OutgoingRecord> out;
            w->sync->sync(world, w->viewer, out);
            for (const OutgoingRecord& r : out) sent[w->viewer.player].emplace_back(r.whole(), r.key);
        }
        // Runs after the last view, so that the whole tick is synced before the world closes it.
        world.finish_tick();
    }

    World world{20, 3};
    // The selector and the records are declared before the watchers, whose ViewSyncs are built
    // from them. Members are destroyed in reverse order, so the syncs go first.
    ViewSelector selector;
    ViewRecords records;
    std::vector<Watcher> watchers;
    PlaceOrder place_order;
};

TEST(ViewSyncOrder, ViewersInTheOrderOfTheirPlacesGetTheSameRecords) {
    const std::uint64_t grants[] = {
        capability_bits({Capability::Marker}),
        capability_bits({Capability::Marker, Capability::SharedWorldFrame, Capability::PlayerTags,
                         Capability::Jumps, Capability::Vehicles}),
        capability_bits({Capability::Marker, Capability::PlayerTags}),
        capability_bits({Capability::Marker, Capability::SharedWorldFrame, Capability::Jumps}),
    };
    Universe in_order;
    Universe by_place;
    std::map<std::uint64_t, Sent> sent_in_order;
    std::map<std::uint64_t, Sent> sent_by_place;
    std::mt19937 random(11);
    std::uint64_t next_player = 1;
    // Players are numbered from 1. The grant repeats after four players and the lack of vehicles
    // after three, so any twelve in a row cover all eight pairs: player 3 has grants[3] without
    // vehicles, player 7 the same grant with them.
    const auto join = [&] {
        const std::uint64_t player = next_player++;
        const std::uint64_t grant = grants[player % 4];
        const bool vehicles = player % 3 != 0;
        in_order.join(player, grant, vehicles, sent_in_order);
        by_place.join(player, grant, vehicles, sent_by_place);
    };
    for (int i = 0; i < 90; ++i) join();
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uint64_t sequence = 0;
    std::uint64_t now = 1000;
    for (std::uint64_t tick = 1; tick <= 120; ++tick) {
        now += 50;
        // The same inputs, joins, leaves and vehicle changes in both.
        for (std::size_t i = 0; i < in_order.watchers.size(); ++i) {
            // The random values are drawn once and handed to both worlds. A draw per universe
            // would give them different inputs.
            MotionInput input;
            // Lengths up to 2 in each axis also bring inputs beyond full speed.
            input.move_x = 2.0f * unit(random);
            input.move_y = 2.0f * unit(random);
            input.heading = 180.0f * unit(random);
            const bool jump = random() % 17 == 0;
            // One counter serves all avatars, so an avatar's next input has a higher sequence than
            // its last and is not dropped as old.
            ++sequence;
            in_order.world.set_avatar_input(in_order.watchers[i].viewer.entity, sequence, input, jump, now);
            by_place.world.set_avatar_input(by_place.watchers[i].viewer.entity, sequence, input, jump, now);
        }
        // Over 120 ticks this makes 17 joins and 10 leaves. At tick 77 both happen, and the
        // newcomer itself may be the one to go.
        if (tick % 7 == 0) join();
        if (tick % 11 == 0) {
            const std::size_t gone = random() % in_order.watchers.size();
            in_order.leave(gone);
            by_place.leave(gone);
        }
        const std::uint64_t vehicle = 13 + random() % 10;  // after the 12 bots
        // The number may belong to a player who has already left.
        const std::uint64_t driver = 1 + random() % (next_player - 1);
        switch (random() % 5) {
        case 0:
            in_order.world.take_vehicle(vehicle, driver, 500 + tick);
            by_place.world.take_vehicle(vehicle, driver, 500 + tick);
            break;
        case 1:
            in_order.world.release_all(driver);
            by_place.world.release_all(driver);
            break;
        case 2:
            in_order.world.respawn_vehicle(vehicle);
            by_place.world.respawn_vehicle(vehicle);
            break;
        default:
            break;
        }
        for (Universe* u : {&in_order, &by_place}) {
            Entity* e = u->world.find(vehicle);
            // Only a held vehicle is driven, with the token read from the same universe's entity.
            if (e->vehicle.controller != 0) {
                VehicleState state{};
                state.x = e->pose.x + 1.0f;
                state.y = e->pose.y + (tick % 13 == 0 ? 500.0f : 0.5f);  // now and then a relocation
                state.vx = 3.0f;
                u->world.set_vehicle_state(vehicle, e->vehicle.control_token, tick, state, false, now);
            }
        }
        in_order.world.advance(tick, now);
        by_place.world.advance(tick, now);
        in_order.sync(false, sent_in_order);
        by_place.sync(true, sent_by_place);
        ASSERT_EQ(sent_in_order.size(), sent_by_place.size());
        for (const auto& [player, records] : sent_in_order) {
            // The whole history is compared after each tick, so a difference is reported at the
            // tick where it first appears.
            ASSERT_EQ(records, sent_by_place[player]) << "player " << player << " tick " << tick;
        }
    }
    // The walkers spread and views changed: enters and retirements were sent.
    std::size_t records = 0;
    for (const auto& [player, sent] : sent_in_order) records += sent.size();
    // The bound is 216000 records, about 20 per tick for 90 viewers. It keeps the test from
    // passing on lists that are equal but nearly empty.
    EXPECT_GT(records, 120u * 90u * 20u);
}

} // namespace
} // namespace ravo::server
