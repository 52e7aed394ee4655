/*
 * Checks the sort that puts viewers in the order of their avatars' places. The key is tested
 * first: positions in one cell share a key, and neighbouring cells follow a Z-order curve. The
 * sort is then run on shuffled viewers, some sharing a place and one without an avatar, and its
 * result is checked for lost entries, rising keys and a stable order among equal keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "server/world/place_order.hpp"
#include "server/world/world.hpp"

namespace ravo::server {
namespace {

TEST(PlaceOrder, KeysFollowCellsAlongAZOrderCurve) {
    const float c = PlaceOrder::cell_size;
    struct Case {
        float ax, ay, bx, by;
        bool same;  // one cell
    };
    // The pair at -0.1 and 0.1 shows that positions are rounded down to a cell. Rounding toward
    // zero would put both into cell 0.
    const Case cases[] = {
        {0.1f, 0.1f, c - 0.1f, c - 0.1f, true},
        {0.0f, 0.0f, c, 0.0f, false},
        {-0.1f, 0.0f, 0.1f, 0.0f, false},
        {World::world_limit, 0.0f, World::world_limit * 4.0f, 0.0f, true},   // clamped to the world
        {-World::world_limit, 5.0f, -World::world_limit * 2.0f, 5.0f, true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(PlaceOrder::key(k.ax, k.ay) == PlaceOrder::key(k.bx, k.by), k.same)
            << k.ax << "," << k.ay << " " << k.bx << "," << k.by;
    }
    // Within an aligned square of 2 by 2 cells the curve goes left to
    // right, then bottom to top, before it leaves the square.
    const float x0 = 0.5f * c;  // the world's left edge is a multiple of the cell
    const float y0 = 0.5f * c;
    // The lowest bit of the key comes from the column and the next from the row, so the four cells
    // of the square have consecutive keys.
    const std::uint64_t k00 = PlaceOrder::key(x0, y0);
    EXPECT_EQ(PlaceOrder::key(x0 + c, y0), k00 + 1);
    EXPECT_EQ(PlaceOrder::key(x0, y0 + c), k00 + 2);
    EXPECT_EQ(PlaceOrder::key(x0 + c, y0 + c), k00 + 3);
    EXPECT_NE(PlaceOrder::key(-World::world_limit, -World::world_limit), 0u);  // 0: no avatar
}

TEST(PlaceOrder, SortsMoveOnlyViewersByPlaceAndKeepsTheOrderOfOneCell) {
    World world(20, 1);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> at(-200.0f, 200.0f);
    // The elements are unique pointers, so the sort compiles only if it moves them and never
    // copies.
    std::vector<std::unique_ptr<std::uint64_t>> viewers;
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t id = world.add_avatar(static_cast<std::uint64_t>(i + 1), "p", true);
        Entity* e = world.find(id);
        // Some share a place with the one before them.
        if (i % 3 != 2) {
            e->pose.x = at(random);
            e->pose.y = at(random);
        } else {
            // Relies on avatars getting consecutive ids, so that id - 1 is the one added just
            // before.
            e->pose = world.find(id - 1)->pose;
        }
        viewers.push_back(std::make_unique<std::uint64_t>(id));
    }
    viewers.push_back(std::make_unique<std::uint64_t>(999999));  // no avatar: first
    // Without the shuffle, viewers of one cell would stand in id order, and a sort that broke ties
    // by id would pass as stable.
    std::shuffle(viewers.begin(), viewers.end(), random);
    std::vector<std::uint64_t> before;
    for (const auto& v : viewers) before.push_back(*v);
    PlaceOrder order;
    ViewSelector selector;
    for (int round = 0; round < 2; ++round) {  // a second sort of a sorted list changes nothing
        order.sort(selector, world, viewers, [](const std::unique_ptr<std::uint64_t>& v) { return *v; });
        ASSERT_EQ(viewers.size(), before.size());
        std::vector<std::uint64_t> after;
        for (const auto& v : viewers) {
            // A null here would be an element that was moved away and never put back.
            ASSERT_NE(v, nullptr);
            after.push_back(*v);
        }
        EXPECT_EQ(after.front(), 999999u);
        std::vector<std::uint64_t> a = after;
        std::vector<std::uint64_t> b = before;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);  // each viewer once
        const auto key = [&world](std::uint64_t id) {
            const Entity* e = world.find(id);
            return e == nullptr ? 0 : PlaceOrder::key(e->pose.x, e->pose.y);
        };
        const auto place_in_before = [&before](std::uint64_t id) {
            return std::find(before.begin(), before.end(), id) - before.begin();
        };
        for (std::size_t i = 1; i < after.size(); ++i) {
            ASSERT_LE(key(after[i - 1]), key(after[i]));
            if (key(after[i - 1]) == key(after[i])) {
                // Viewers of one cell must keep the order they had before the sort.
                EXPECT_LT(place_in_before(after[i - 1]), place_in_before(after[i]));
            }
        }
        // The second round compares with the sorted list. Rising keys and kept ties then allow no
        // order but the same one.
        before = after;
    }
}

} // namespace
} // namespace ravo::server
