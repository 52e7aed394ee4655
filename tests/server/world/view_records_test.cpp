#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/protocol/record.hpp"
#include "server/ops/capability.hpp"
#include "server/world/entity_records.hpp"
#include "server/world/view_records.hpp"
#include "server/world/world.hpp"

namespace ravo::server {
namespace {

// Every viewer's update is byte for byte what encoding it for that viewer
// alone gives, whichever viewer asked first and whatever its grant.
TEST(ViewRecords, SharedUpdatesAreTheBytesOfEachViewersOwnEncoding) {
    World world(20, 5);
    world.populate(2, 2);
    const std::uint64_t avatar = world.add_avatar(77, "tagged", true);
    world.find(avatar)->jump_tick = 1;
    const std::uint64_t vehicle = 3;  // the first vehicle after the two bots
    ASSERT_EQ(world.take_vehicle(vehicle, 77, 4242), TakeOutcome::taken);
    world.advance(3, 150);

    const std::uint64_t grants[] = {
        0, capability_bit(Capability::SharedWorldFrame), capability_bits({Capability::PlayerTags, Capability::Jumps}),
        capability_bits({Capability::SharedWorldFrame, Capability::PlayerTags, Capability::Jumps, Capability::Vehicles})};
    ViewRecords records;
    records.begin(world.tick(), world.revision(), 16);
    std::string bytes;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass takes what the first encoded
        for (std::uint64_t grant : grants) {
            for (std::uint64_t player : {77u, 78u}) {
                RecordAudience to;
                to.session = 0x1122334455667788ull + player;
                to.granted = grant;
                to.player = player;
                if (has_capability(grant, Capability::SharedWorldFrame)) {
                    to.world_frame = world.frame();
                    to.frame_epoch = world.epoch();
                }
                std::size_t slot = 0;
                for (const auto& [id, e] : world.entities()) {
                    SCOPED_TRACE(id);
                    Message alone;
                    make_entity_record(alone, MessageType::EntityUpdate, e, to, world.tick());
                    records.update(slot++, e, to, world.tick(), bytes);
                    EXPECT_EQ(bytes, encode_record(alone));
                }
            }
        }
    }
}

// A tick whose world changes begins again and again; every range handed out
// in it keeps its bytes until the next tick, though the tick's buffer grows
// by chunks meanwhile; the next tick's records are its own.
TEST(ViewRecords, RangesOfATickKeepTheirBytesUntilTheNextTick) {
    World world(20, 5);
    world.populate(60, 0);
    world.advance(1, 50);
    RecordAudience to;
    to.session = 9;
    to.granted = capability_bit(Capability::SharedWorldFrame);
    to.world_frame = world.frame();
    to.frame_epoch = world.epoch();

    ViewRecords records;
    std::vector<std::pair<std::string_view, std::string>> handed;
    std::string own;
    // Some 60 records of about 60 bytes per begin: past one 64 KiB chunk.
    for (int round = 0; round < 40; ++round) {
        world.add_avatar(100 + static_cast<std::uint64_t>(round), "p", true);
        records.begin(world.tick(), world.revision(), world.entities().size());
        std::size_t slot = 0;
        for (const auto& [id, e] : world.entities()) {
            const std::string_view shared = records.shared_update(slot++, e, to, world.tick(), own);
            ASSERT_FALSE(shared.empty());
            Message alone;
            RecordAudience zero = to;
            zero.session = 0;
            make_entity_record(alone, MessageType::EntityUpdate, e, zero, world.tick());
            ASSERT_EQ(std::string(shared), encode_record(alone));
            handed.emplace_back(shared, std::string(shared));
        }
    }
    for (const auto& [range, bytes] : handed) {
        ASSERT_EQ(std::string(range), bytes);
    }

    world.advance(2, 100);
    records.begin(world.tick(), world.revision(), world.entities().size());
    std::size_t slot = 0;
    for (const auto& [id, e] : world.entities()) {
        Message alone;
        make_entity_record(alone, MessageType::EntityUpdate, e, to, world.tick());
        records.update(slot++, e, to, world.tick(), own);
        ASSERT_EQ(own, encode_record(alone));
    }
}

} // namespace
} // namespace ravo::server
