/*
 * Feeds hand-made enter, update and retire messages to Replicas and checks the replicas it holds,
 * the poses of their markers and the exact order of its adapter calls. apply changes the replicas
 * and their samples, render turns the samples around a given tick into marker poses, and loss or
 * return of the world reaches Replicas as the adapter's listener. The recording adapter logs each
 * call as text; take_calls hands over the log and empties it, so tests call it once to discard the
 * setup and again to check the step of interest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/world/replicas.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "tests/client/world/world_test_support.hpp"

namespace ravo {
namespace {

using namespace world_test;
using Calls = std::vector<std::string>;

// Starts the adapter before Replicas attaches to it. The member order matters: members are
// destroyed in reverse, so `replicas` goes first, and its destructor still needs the adapter to
// remove markers and detach as listener.
class ReplicasTest : public testing::Test {
protected:
    ReplicasTest() {
        adapter.start();
        replicas = std::make_unique<Replicas>(adapter, test_session);
    }

    const Replica& replica(std::uint64_t entity) const { return replicas->entries().at(entity); }
    // Works while the replica has a marker; after a world loss its handle is empty and there is no
    // pose to look up.
    const Pose& shown(std::uint64_t entity) const { return adapter.inner.markers().at(replica(entity).handle); }

    FakeClock clock;
    RecordingAdapter adapter;
    std::unique_ptr<Replicas> replicas;
};

TEST_F(ReplicasTest, EnterSpawnsAndTagsAMarker) {
    replicas->apply(enter(5, 1, 10, pose(1, 2, 30, 4), "bob", 9));
    replicas->apply(enter(6, 1, 10, pose(3)));
    // A handle reads as world number and running number within that world, so 1:2 is the second
    // marker of world 1. An enter without a tag spawns a marker but makes no tag call.
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_entity_marker 5 1 1:1", "tag_marker 1:1 bob 9",
                                           "spawn_entity_marker 6 1 1:2"}));
    EXPECT_EQ(replica(5).player_tag, "bob");
    // The enter at tick 10 leaves 10 as the last jump tick, yet no marker_jumped call was logged.
    EXPECT_EQ(replica(5).last_jump_tick, 10u);
    EXPECT_EQ(shown(5), pose(1, 2, 30, 4));
}

TEST_F(ReplicasTest, IgnoredMessages) {
    struct Case {
        const char* name;
        Message message;
    };
    Message foreign = enter(8, 1, 20);
    foreign.session = test_session + 1;
    // Apart from its type this is an update that would be accepted, so the type alone must get it
    // ignored.
    Message other_type = update(5, 1, 30, pose(9));
    other_type.type = message_type_id(MessageType::ClientState);
    const Case cases[] = {
        {"foreign session", foreign},
        {"enter below the newest enter tick", enter(8, 1, 9)},
        {"same generation again", enter(5, 1, 20, pose(9))},
        {"older generation", enter(5, 0, 20, pose(9))},
        {"update of an unknown entity", update(8, 1, 30, pose(9))},
        {"update of another generation", update(5, 2, 30, pose(9))},
        {"update with the same tick", update(5, 1, 10, pose(9))},
        {"update with an older tick", update(5, 1, 9, pose(9))},
        {"retirement of another generation", retire(5, 2)},
        {"retirement of an unknown entity", retire(8, 1, true)},
        {"other type", other_type},
    };
    replicas->apply(enter(5, 1, 10, pose(1)));
    adapter.take_calls();
    // The cases share one store holding entity 5, generation 1, tick 10. Each must leave it
    // untouched, down to the retired set, which gains no entry from a retirement that matches no
    // replica.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replicas->apply(c.message);
        ASSERT_EQ(replicas->entries().size(), 1u);
        EXPECT_EQ(replica(5).generation, 1u);
        EXPECT_EQ(replica(5).samples.size(), 1u);
        EXPECT_EQ(replica(5).samples.back().pose, pose(1));
        EXPECT_TRUE(replicas->retired().empty());
        EXPECT_EQ(adapter.take_calls(), Calls{});
    }
}

TEST_F(ReplicasTest, Interpolation) {
    struct Case {
        const char* name;
        std::vector<ReplicaSample> samples;  // first by enter, the rest by updates
        std::vector<double> renders;         // rendered in order; the last one is checked
        Pose expected;
    };
    // Between two samples the pose is linear in the tick and the heading takes the shorter way
    // round. Past the newest sample the last step is continued for at most 3 ticks, and not at all
    // if its two samples lie more than 4 ticks apart. In the capped case x gains 1 per tick from
    // 10 to 12, so a render at 20 counts as 15 and gives 2 + 3 = 5.
    const Case cases[] = {
        {"midpoint", {{10, pose(0, 0, 0, 0)}, {12, pose(2, 4, 20, 6)}}, {11}, pose(1, 2, 10, 3)},
        {"heading 170 to -170 passes 180", {{10, pose(0, 0, 170)}, {12, pose(0, 0, -170)}}, {11},
         pose(0, 0, 180)},
        {"heading -10 to 10 passes 0", {{10, pose(0, 0, -10)}, {12, pose(0, 0, 10)}}, {11}, pose(0)},
        {"before the first sample", {{10, pose(1)}, {12, pose(3)}}, {5}, pose(1)},
        {"on the second sample", {{10, pose(1)}, {12, pose(3)}}, {12}, pose(3)},
        {"extrapolated one tick", {{10, pose(0)}, {12, pose(2)}}, {12.5, 13}, pose(3)},
        {"extrapolation capped at 3 ticks", {{10, pose(0, 0, 10)}, {12, pose(2, 0, 12)}}, {12.5, 20},
         pose(5, 0, 15)},
        {"no extrapolation across 5 ticks", {{10, pose(0)}, {15, pose(5)}}, {15.5, 17}, pose(5)},
        {"extrapolation across 4 ticks", {{10, pose(0)}, {14, pose(4)}}, {14.5, 16}, pose(6)},
        {"one sample stays put", {{10, pose(7)}}, {15}, pose(7)},
        {"three samples", {{10, pose(0)}, {12, pose(2)}, {16, pose(10)}}, {11, 14}, pose(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh adapter per case keeps the handles apart.
        RecordingAdapter a;
        a.start();
        Replicas r(a, test_session);
        r.apply(enter(5, 1, c.samples[0].tick, c.samples[0].pose));
        for (std::size_t i = 1; i < c.samples.size(); ++i) r.apply(update(5, 1, c.samples[i].tick, c.samples[i].pose));
        // Rendering changes state: the render at 12.5 moves the sample of tick 10 into `previous`,
        // which together with the remaining newest sample gives the step to extrapolate.
        for (double t : c.renders) r.render(t);
        const Pose p = a.inner.markers().at(r.entries().at(5).handle);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
        EXPECT_FLOAT_EQ(p.z, c.expected.z);
        EXPECT_FLOAT_EQ(std::fabs(p.heading), std::fabs(c.expected.heading));
        // 180 and -180 are the same heading, so that case is compared by magnitude; the others
        // must match in sign too.
        if (c.expected.heading != 180.0f) {
            EXPECT_FLOAT_EQ(p.heading, c.expected.heading);
        }
    }
}

TEST_F(ReplicasTest, RenderConsumesIntoPrevious) {
    replicas->apply(enter(5, 1, 10, pose(0)));
    replicas->apply(update(5, 1, 12, pose(2)));
    replicas->apply(update(5, 1, 14, pose(4)));
    // At 12.5 the render lies between 12 and 14, so 10 is no longer needed as a left end and moves
    // to `previous`. At 14 the same happens to 12, and the newest sample stays in the ring.
    replicas->render(12.5);
    EXPECT_EQ(replica(5).samples.size(), 2u);
    EXPECT_EQ(replica(5).previous.tick, 10u);
    replicas->render(14);
    EXPECT_EQ(replica(5).samples.size(), 1u);
    EXPECT_EQ(replica(5).previous.tick, 12u);
}

TEST_F(ReplicasTest, RelocationJumps) {
    replicas->apply(enter(5, 1, 10, pose(0)));
    replicas->apply(update(5, 1, 12, pose(2)));
    replicas->render(11);
    EXPECT_FLOAT_EQ(shown(5).x, 1.0f);
    Message jump = update(5, 1, 13, pose(100));
    jump.relocated = 1;
    replicas->apply(jump);
    // A relocation drops the older samples and resets `previous` to tick 0, which stands for none,
    // so nothing is left to blend with or extrapolate from.
    EXPECT_EQ(replica(5).samples.size(), 1u);
    EXPECT_EQ(replica(5).previous.tick, 0u);
    // Tick 12 lies before the jump's sample at 13, but a lone sample is shown as it is, so the
    // marker jumps at once.
    replicas->render(12);
    EXPECT_EQ(shown(5).x, 100.0f);
    replicas->render(15);  // no extrapolation from before the jump
    EXPECT_EQ(shown(5).x, 100.0f);
}

TEST_F(ReplicasTest, HistoryKeeps64Samples) {
    replicas->apply(enter(5, 1, 1, pose(0)));
    for (std::uint64_t tick = 2; tick <= 70; ++tick) replicas->apply(update(5, 1, tick, pose(float(tick))));
    EXPECT_EQ(replica(5).samples.size(), 64u);
    // Ticks 1 to 70 are 70 samples for 64 places, so 1 to 6 are pushed out. They do not pass
    // through `previous`, which is filled by rendering.
    EXPECT_EQ(replica(5).samples.front().tick, 7u);
    EXPECT_EQ(replica(5).samples.back().tick, 70u);
    EXPECT_EQ(replica(5).previous.tick, 0u);
}

// A store nobody renders keeps one sample per replica, and otherwise treats
// every record as a rendered store does: the same adapter calls, the same
// generations, tags and newest ticks, stale and foreign records ignored.
TEST(UnrenderedReplicas, KeepTheNewestSampleAndActAsRenderedOnes) {
    RecordingAdapter shown_adapter;
    RecordingAdapter unshown_adapter;
    shown_adapter.start();
    unshown_adapter.start();
    Replicas shown(shown_adapter, test_session);
    // The last argument marks a store that is not rendered, which gives its rings room for a
    // single sample.
    Replicas unshown(unshown_adapter, test_session, false);
    Message tagged = update(5, 1, 14, pose(4));
    tagged.player_tag = "amy";
    tagged.player = 3;
    tagged.jump = 13;
    Message relocated = update(6, 1, 15, pose(9));
    relocated.relocated = 1;
    Message stale = update(5, 1, 12, pose(99));
    Message foreign = update(5, 1, 16, pose(99));
    foreign.session = test_session + 1;
    // Entity 5 ends at tick 14 despite the stale and foreign records, 6 is relocated and retired,
    // and 7 collects ticks 11, 12 and 13, which the rendered store keeps and the other reduces to
    // 13.
    const std::vector<Message> records = {
        enter(5, 1, 10, pose(0), "bob", 9), enter(6, 1, 10, pose(0)), update(5, 1, 12, pose(2)),
        tagged, stale, foreign, relocated, update(6, 2, 16, pose(1)), retire(6, 1),
        enter(7, 1, 11, pose(5)), update(7, 1, 12, pose(6)), update(7, 1, 13, pose(7)),
    };
    for (const Message& m : records) {
        shown.apply(m);
        unshown.apply(m);
    }
    EXPECT_EQ(unshown_adapter.take_calls(), shown_adapter.take_calls());
    ASSERT_EQ(unshown.entries().size(), shown.entries().size());
    EXPECT_EQ(unshown.entries().history(), 1u);
    for (const auto& [entity, replica] : shown.entries()) {
        const Replica& other = unshown.entries().at(entity);
        EXPECT_EQ(other.generation, replica.generation) << entity;
        EXPECT_EQ(other.player_tag, replica.player_tag) << entity;
        EXPECT_EQ(other.player, replica.player) << entity;
        EXPECT_EQ(other.last_jump_tick, replica.last_jump_tick) << entity;
        ASSERT_EQ(other.samples.size(), 1u) << entity;
        EXPECT_EQ(other.samples.newest_tick(), replica.samples.newest_tick()) << entity;
        EXPECT_EQ(other.samples.back().tick, replica.samples.back().tick) << entity;
        EXPECT_EQ(other.samples.back().pose, replica.samples.back().pose) << entity;
    }
    EXPECT_EQ(shown.entries().at(7).samples.size(), 3u);
    EXPECT_EQ(unshown.retired(), shown.retired());
}

TEST_F(ReplicasTest, JumpsAndTagChanges) {
    replicas->apply(enter(5, 1, 10, pose(0)));
    adapter.take_calls();
    Message m = update(5, 1, 11, pose(1));
    m.jump = 11;
    m.player_tag = "amy";
    m.player = 3;
    replicas->apply(m);
    m.tick = 12;  // the same jump again, the same tag
    replicas->apply(m);
    m.tick = 13;
    m.jump = 9;  // an older jump
    // An update carries the full tag state, so an empty tag clears the old one; it is logged as
    // two spaces before the player 0. The jump at 9 is below the last one at 11 and makes no call.
    m.player_tag.clear();
    m.player = 0;
    replicas->apply(m);
    EXPECT_EQ(adapter.take_calls(),
              (Calls{"marker_jumped 1:1 11", "tag_marker 1:1 amy 3", "tag_marker 1:1  0"}));
    EXPECT_EQ(replica(5).last_jump_tick, 11u);
    EXPECT_EQ(replica(5).player_tag, "");
}

TEST_F(ReplicasTest, RetirementAndLateEnter) {
    replicas->apply(enter(5, 1, 10, pose(1)));
    adapter.take_calls();
    replicas->apply(retire(5, 1));
    EXPECT_EQ(adapter.take_calls(), (Calls{"entity_retired 5 1", "remove_marker 1:1"}));
    EXPECT_TRUE(replicas->entries().empty());
    // The retired set remembers the generation, so at the same enter tick generations 1 and 0 are
    // refused and 2 is let in.
    EXPECT_EQ(replicas->retired().at(5), 1u);
    EXPECT_TRUE(adapter.inner.markers().empty());

    replicas->apply(enter(5, 1, 10, pose(1)));  // the enter after its own retirement
    replicas->apply(enter(5, 0, 10, pose(1)));
    EXPECT_TRUE(replicas->entries().empty());
    replicas->apply(enter(5, 2, 10, pose(1)));  // a newer generation comes back
    EXPECT_EQ(replica(5).generation, 2u);
    replicas->apply(retire(5, 2, true));
    EXPECT_EQ(replicas->retired().at(5), 2u);

    // A newer enter tick clears the retired set: any generation may enter.
    replicas->apply(enter(5, 1, 11, pose(1)));
    EXPECT_EQ(replica(5).generation, 1u);
    EXPECT_TRUE(replicas->retired().empty());
    EXPECT_EQ(replicas->retire_tick(), 11u);
}

TEST_F(ReplicasTest, NewerGenerationReplaces) {
    replicas->apply(enter(5, 1, 10, pose(1), "bob", 0));
    replicas->apply(update(5, 1, 11, pose(2)));
    adapter.take_calls();
    // Generations may skip numbers. The old one is retired and its marker removed before the new
    // one spawns, and neither samples nor tag carry over.
    replicas->apply(enter(5, 3, 12, pose(7)));
    EXPECT_EQ(adapter.take_calls(),
              (Calls{"entity_retired 5 1", "remove_marker 1:1", "spawn_entity_marker 5 3 1:2"}));
    EXPECT_EQ(replica(5).generation, 3u);
    EXPECT_EQ(replica(5).samples.size(), 1u);
    EXPECT_EQ(replica(5).player_tag, "");
    EXPECT_EQ(shown(5).x, 7.0f);
    EXPECT_EQ(adapter.inner.markers().size(), 1u);
}

TEST_F(ReplicasTest, WorldLossAndRecreation) {
    // Every record of a tagged player carries its tag.
    auto tagged_update = [](std::uint64_t tick, float x) {
        // Without the tag, the update would clear it and the marker spawned in the next world
        // would stay untagged.
        Message m = update(5, 1, tick, pose(x));
        m.player_tag = "bob";
        m.player = 9;
        return m;
    };
    replicas->apply(enter(5, 1, 10, pose(0), "bob", 9));
    replicas->apply(enter(6, 1, 10, pose(0)));
    replicas->apply(tagged_update(12, 2));
    replicas->apply(tagged_update(14, 4));
    replicas->render(12);
    adapter.take_calls();

    // Before this, entity 5 holds samples 12 and 14 with 10 as `previous`. The loss empties the
    // handles and keeps just the newest sample, but the last jump tick survives. No remove_marker
    // call follows, as the empty log further down shows.
    adapter.inner.unload_world();
    EXPECT_EQ(replicas->world(), 0u);
    EXPECT_EQ(replica(5).handle, MarkerHandle{});
    EXPECT_EQ(replica(5).samples.size(), 1u);
    EXPECT_EQ(replica(5).samples.front().tick, 14u);
    EXPECT_EQ(replica(5).previous.tick, 0u);
    EXPECT_EQ(replica(5).last_jump_tick, 10u);

    // Without a world, updates keep only the newest sample; render does nothing.
    replicas->apply(tagged_update(15, 5));
    replicas->apply(tagged_update(16, 6));
    EXPECT_EQ(replica(5).samples.size(), 1u);
    replicas->render(16);
    replicas->apply(enter(7, 1, 10, pose(0)));  // entered without a marker
    EXPECT_EQ(replica(7).handle, MarkerHandle{});
    EXPECT_EQ(adapter.take_calls(), Calls{});

    adapter.inner.reload_world();
    EXPECT_EQ(replicas->world(), 2u);
    replicas->render(20);
    // Markers come back in ascending entity order with the tag kept in the replica, including
    // entity 7, which never had one. A second render must not spawn them again.
    EXPECT_EQ(adapter.take_calls(), (Calls{"spawn_entity_marker 5 1 2:1", "tag_marker 2:1 bob 9",
                                           "spawn_entity_marker 6 1 2:2", "spawn_entity_marker 7 1 2:3"}));
    EXPECT_EQ(shown(5).x, 6.0f);  // the newest known pose
    replicas->render(21);
    EXPECT_EQ(adapter.take_calls(), Calls{});
}

TEST_F(ReplicasTest, ReplicaLimit) {
    for (std::uint64_t e = 1; e <= 32; ++e) replicas->apply(enter(e, 1, 10));
    // The refused enter leaves no half-made replica behind. A newer generation is accepted even
    // when full, since the old one makes room for it.
    expect_error<std::runtime_error>([&] { replicas->apply(enter(33, 1, 10)); }, "replica limit");
    EXPECT_EQ(replicas->entries().size(), 32u);
    EXPECT_EQ(replicas->entries().count(33), 0u);
    replicas->apply(enter(1, 2, 10));  // replacing is no new replica
    EXPECT_EQ(replica(1).generation, 2u);
}

TEST_F(ReplicasTest, RetirementLimitAtOneTick) {
    std::uint64_t entity = 0;
    // At most 32 replicas live at once, so 256 distinct retirements take 8 rounds of 32 enters and
    // retirements, all at enter tick 10.
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 32; ++i) replicas->apply(enter(++entity, 1, 10));
        for (std::uint64_t e = entity - 31; e <= entity; ++e) replicas->apply(retire(e, 1));
    }
    ASSERT_EQ(replicas->retired().size(), 256u);
    replicas->apply(enter(1, 2, 10));  // an entity already retired may retire again
    replicas->apply(retire(1, 2));
    EXPECT_EQ(replicas->retired().at(1), 2u);
    replicas->apply(enter(++entity, 1, 10));
    expect_error<ProtocolError>([&] { replicas->apply(retire(entity, 1)); },
                                "too many distinct retirements at one tick");
    // The limit is checked before anything is removed, so entity 257 is still there and can retire
    // once the set has been cleared; below it is entity - 1.
    EXPECT_EQ(replicas->entries().count(entity), 1u);
    // A newer enter tick starts a fresh retired set.
    replicas->apply(enter(++entity, 1, 11));
    replicas->apply(retire(entity - 1, 1));
    EXPECT_EQ(replicas->retired().size(), 1u);
}

TEST_F(ReplicasTest, OneListenerAndDestruction) {
    // The failed constructor must leave the first listener attached: the unload and reload below
    // still reach it, as the handles of world 2 show.
    expect_error<std::logic_error>([&] { Replicas second(adapter, test_session); },
                                   "world listener already attached");
    replicas->apply(enter(5, 1, 10, pose(1)));
    replicas->apply(enter(6, 1, 10, pose(2)));
    adapter.inner.unload_world();
    adapter.inner.reload_world();
    replicas->render(10);
    replicas->apply(enter(7, 1, 10, pose(2)));
    adapter.take_calls();
    replicas.reset();
    EXPECT_EQ(adapter.inner.listener(), nullptr);
    // Destruction removes the markers in entity order but reports no entity as retired.
    EXPECT_EQ(adapter.take_calls(), (Calls{"remove_marker 2:1", "remove_marker 2:2", "remove_marker 2:3"}));
    EXPECT_TRUE(adapter.inner.markers().empty());
    Replicas again(adapter, test_session);  // the adapter is free again
    // A new store takes over the world that is already loaded, without waiting for a reload.
    EXPECT_EQ(again.world(), 2u);
}

TEST(ReplicasLimited, SpawnFailurePropagates) {
    RecordingAdapter adapter(true);
    adapter.start();
    Replicas replicas(adapter, test_session);
    // An adapter built with `true` has no marker to give, and its exception reaches the caller of
    // apply unchanged.
    expect_error<std::runtime_error>([&] { replicas.apply(enter(5, 1, 10)); }, "marker unavailable");
}

} // namespace
} // namespace ravo
