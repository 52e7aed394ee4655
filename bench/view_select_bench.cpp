// One tick's view selection on the server: every player's view of a world
// of N avatars spread over an area that keeps about 31 others within a
// view's reach, chosen and compared with what the player was told on the
// tick before. Reported per viewer: flat when the cost of a view does not
// grow with the world.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "server/world/known_entities.hpp"
#include "server/world/view.hpp"
#include "server/world/world.hpp"

namespace {

using namespace ravo::server;

struct Crowd {
    explicit Crowd(std::size_t players) : world(20, 7) {
        std::mt19937 random(99);
        // 32 avatars per 60 x 60 units: a view's 31 others lie within ~30 units.
        const float side = 60.0f * std::sqrt(static_cast<float>(players) / 32.0f);
        std::uniform_real_distribution<float> across(-side / 2, side / 2);
        for (std::size_t i = 0; i < players; ++i) {
            const std::uint64_t id = world.add_avatar(1000 + i, "p", true);
            Entity* e = world.find(id);
            e->pose.x = across(random);
            e->pose.y = across(random);
            avatars.push_back(id);
        }
        known.resize(players);
    }

    // Every avatar takes a small step, as in a tick.
    void move(std::uint64_t tick) {
        for (std::size_t i = 0; i < avatars.size(); ++i) {
            Entity* e = world.find(avatars[i]);
            e->pose.x += 0.5f * std::sin(static_cast<float>(tick + i));
            e->pose.y += 0.5f * std::cos(static_cast<float>(tick + i));
        }
    }

    void views() {
        for (std::size_t i = 0; i < avatars.size(); ++i) {
            selector.select(world, avatars[i], 1000 + i, false, known[i], desired);
            selector.diff(world, known[i], desired, diff);
            known[i].clear();
            for (std::uint64_t id : desired) {
                known[i][id] = 1;
            }
        }
    }

    World world;
    ViewSelector selector;
    std::vector<std::uint64_t> avatars;
    std::vector<KnownEntities> known;
    std::vector<std::uint64_t> desired;
    ViewDiff diff;
};

void BM_ViewsOfOneTick(benchmark::State& state) {
    const auto players = static_cast<std::size_t>(state.range(0));
    Crowd crowd(players);
    crowd.views();
    std::uint64_t tick = 0;
    for (auto _ : state) {
        crowd.move(++tick);
        crowd.views();
    }
    state.counters["ns_per_viewer"] = benchmark::Counter(
        static_cast<double>(state.iterations() * players), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewsOfOneTick)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
