// The flat replica table against a std::map under random inserts, erases
// and lookups: the same ids, the same replicas, the same ascending order.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/world/replica_table.hpp"

namespace ravo {
namespace {

// What the test writes into a replica for `id` and `round`: its generation,
// tag and samples, to find out whether slots or rings are ever mixed up.
void fill(Replica& replica, std::uint64_t id, std::uint64_t round) {
    replica.generation = round;
    replica.player = id;
    replica.player_tag = "p" + std::to_string(id);
    // The number of samples left lies between 1 and room() and varies with id and round: with a
    // room of 4, id 5 keeps 1 + 7 % 4 = 4 samples in round 2 and 1 + 8 % 4 = 1 in round 3.
    // expect_filled repeats this formula, so the two must change together.
    const std::size_t samples = 1 + (id + round) % replica.samples.room();
    // Wrapped round: full, then popped down to `samples`.
    for (std::size_t i = 0; i < ReplicaSamples::capacity + 3; ++i) {
        // Ticks start at a thousand times the round, so samples left over from an earlier round
        // show up by their tick, and those of another replica by x. The random ids stay below 2^20
        // and are exact as float.
        replica.samples.push_back(ReplicaSample{round * 1000 + i, Pose{static_cast<float>(id), 0, 0, 0}});
    }
    while (replica.samples.size() > samples) replica.samples.pop_front();
}

void expect_filled(const Replica& replica, std::uint64_t id, std::uint64_t round) {
    EXPECT_EQ(replica.generation, round);
    EXPECT_EQ(replica.player, id);
    EXPECT_EQ(replica.player_tag, "p" + std::to_string(id));
    const std::size_t samples = 1 + (id + round) % replica.samples.room();
    ASSERT_EQ(replica.samples.size(), samples);
    // The push loop in fill ends at i = capacity + 2, so this is the last tick it wrote.
    const std::uint64_t newest = round * 1000 + ReplicaSamples::capacity + 2;
    EXPECT_EQ(replica.samples.newest_tick(), newest);
    EXPECT_EQ(replica.samples.back().tick, newest);
    for (std::size_t i = 0; i < samples; ++i) {
        // pop_front drops the oldest, so the survivors are consecutive and end at the newest: a
        // newest tick of 3066 with 3 samples leaves 3064, 3065 and 3066.
        EXPECT_EQ(replica.samples[i].tick, newest + 1 - samples + i);
        EXPECT_EQ(replica.samples[i].pose.x, static_cast<float>(id));
    }
}

void expect_same(const ReplicaTable& table, const std::map<std::uint64_t, std::uint64_t>& model) {
    ASSERT_EQ(table.size(), model.size());
    EXPECT_EQ(table.empty(), model.empty());
    // std::map iterates in ascending key order, so walking both in step checks the table's order
    // along with its contents.
    auto expected = model.begin();
    for (const auto& [id, replica] : table) {
        // Ends the helper before `expected` is dereferenced past the end, should the table yield
        // more entries than the model.
        ASSERT_NE(expected, model.end());
        EXPECT_EQ(id, expected->first);
        expect_filled(replica, id, expected->second);
        ++expected;
    }
    EXPECT_EQ(expected, model.end());
}

void run_against_map(std::size_t capacity, std::uint64_t id_range, std::uint32_t seed, int operations,
                     std::size_t history = ReplicaSamples::capacity) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", seed " << seed << ", history "
                                    << history);
    std::mt19937 random(seed);
    ReplicaTable table(capacity, history);
    std::map<std::uint64_t, std::uint64_t> model;  // id -> the round it was filled in
    for (int round = 1; round <= operations; ++round) {
        const std::uint64_t id = random() % id_range;
        const bool present = model.count(id) == 1;
        ASSERT_EQ(table.count(id), model.count(id));
        switch (random() % 3) {
        case 0:  // insert
            if (present) {
                EXPECT_THROW(table.insert(id), std::logic_error);
            } else if (model.size() == capacity) {
                EXPECT_THROW(table.insert(id), std::length_error);
            } else {
                Replica& replica = table.insert(id);
                // A slot freed by an earlier erase has held samples and a tag; the replica handed
                // out for the new id must show none of them.
                EXPECT_EQ(replica.generation, 0u);
                EXPECT_TRUE(replica.samples.empty());
                EXPECT_TRUE(replica.player_tag.empty());
                fill(replica, id, static_cast<std::uint64_t>(round));
                model[id] = static_cast<std::uint64_t>(round);
            }
            break;
        case 1:  // erase
            EXPECT_EQ(table.erase(id), present ? 1u : 0u);
            model.erase(id);
            break;
        default:  // lookup
            if (present) {
                expect_filled(table.at(id), id, model.at(id));
                ASSERT_NE(table.find(id), table.end());
                EXPECT_EQ(table.find(id)->first, id);
                EXPECT_EQ(table.lookup(id), &table.at(id));
            } else {
                EXPECT_THROW((void)table.at(id), std::out_of_range);
                EXPECT_EQ(table.find(id), table.end());
                EXPECT_EQ(table.lookup(id), nullptr);
            }
            break;
        }
        // A full comparison walks the whole table, so it runs on each 97th round and once more
        // after the last.
        if (round % 97 == 0) expect_same(table, model);
    }
    expect_same(table, model);
}

TEST(ReplicaTable, BehavesAsAMapUnderRandomOperations) {
    run_against_map(32, 64, 1, 4000);          // full most of the time
    run_against_map(32, 1u << 20, 2, 4000);    // sparse ids
    run_against_map(200, 300, 3, 4000);
    // With one slot and three ids, an insert meets an empty table, its own id or a full table.
    run_against_map(1, 3, 4, 500);
    // Rings with room for fewer samples: one (a store nobody renders) or four.
    run_against_map(32, 64, 5, 4000, 1);
    run_against_map(32, 1u << 20, 6, 4000, 4);
}

TEST(ReplicaTable, RefusesAHistoryThatIsNotAPowerOfTwoUpTo64) {
    for (const std::size_t history : {std::size_t{0}, std::size_t{3}, std::size_t{65}, std::size_t{128}}) {
        // 0 and 3 are no powers of two; 65 and 128 exceed the limit, 128 although it is a power of
        // two.
        EXPECT_THROW(ReplicaTable(4, history), std::invalid_argument) << history;
    }
    for (const std::size_t history : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        EXPECT_EQ(ReplicaTable(4, history).history(), history);
    }
}

TEST(ReplicaTable, ExtremeIdsKeepTheirOrder) {
    ReplicaTable table(4);
    // Read as signed numbers, 2^63 and UINT64_MAX would be negative and sort before 0. Both ends
    // of the range are ordinary ids, so neither can serve as the mark of an empty slot.
    for (const std::uint64_t id : {UINT64_MAX, std::uint64_t{0}, std::uint64_t{1} << 63, std::uint64_t{7}}) {
        table.insert(id).generation = id;
    }
    std::vector<std::uint64_t> order;
    for (const auto& [id, replica] : table) {
        EXPECT_EQ(replica.generation, id);
        order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 7, std::uint64_t{1} << 63, UINT64_MAX}));
}

} // namespace
} // namespace ravo
