// The entity updates of one tick for 1000 viewers of the same 32 entities:
// each update encoded for every viewer (as the server did), against each
// encoded once per tick and copied with the viewer's session written in,
// and against each encoded once and pointed at, with only the viewer's
// head of its own.
// Same run, same entities, same viewers; reported per update sent.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/wire/byte_order.hpp"
#include "shared/protocol/record.hpp"
#include "server/ops/capability.hpp"
#include "server/world/entity_records.hpp"
#include "server/world/view_records.hpp"
#include "server/world/world.hpp"

namespace {

using namespace ravo;
using namespace ravo::server;

constexpr std::size_t viewers = 1000;
constexpr std::size_t entities = 32;

struct Tick {
    Tick() : world(20, 3) {
        for (std::size_t i = 0; i < entities; ++i) world.add_avatar(100 + i, "player", true);
        world.advance(1, 50);
        for (std::size_t v = 0; v < viewers; ++v) {
            RecordAudience to;
            to.session = 0x9000 + v;
            to.granted = capability_bits({Capability::SharedWorldFrame, Capability::PlayerTags, Capability::Jumps});
            to.player = 100 + v;
            to.world_frame = world.frame();
            to.frame_epoch = world.epoch();
            audiences.push_back(to);
        }
    }
    World world;
    std::vector<RecordAudience> audiences;
    std::vector<std::string> sent;
};

void report(benchmark::State& state) {
    state.counters["ns_per_update"] = benchmark::Counter(static_cast<double>(state.iterations() * viewers * entities),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UpdateEncodedForEachViewer(benchmark::State& state) {
    Tick t;
    Message scratch;
    for (auto _ : state) {
        for (const RecordAudience& to : t.audiences) {
            for (const auto& [id, e] : t.world.entities()) {
                make_entity_record(scratch, MessageType::EntityUpdate, e, to, t.world.tick());
                std::string bytes = encode_record(scratch);
                benchmark::DoNotOptimize(bytes.data());
            }
        }
    }
    report(state);
}
BENCHMARK(BM_UpdateEncodedForEachViewer)->Unit(benchmark::kMillisecond);

void BM_UpdateFromTickRecords(benchmark::State& state) {
    Tick t;
    ViewRecords records;
    std::uint64_t tick = 0;
    for (auto _ : state) {
        records.begin(++tick, t.world.revision(), entities);  // a new tick: everything encoded anew
        for (const RecordAudience& to : t.audiences) {
            std::size_t slot = 0;
            for (const auto& [id, e] : t.world.entities()) {
                std::string bytes;
                records.update(slot++, e, to, t.world.tick(), bytes);
                benchmark::DoNotOptimize(bytes.data());
            }
        }
    }
    report(state);
}
BENCHMARK(BM_UpdateFromTickRecords)->Unit(benchmark::kMillisecond);

// As the server sends them now: the viewer's own head (type byte and
// session) and the rest pointed at in the tick's buffer, nothing copied.
void BM_UpdateSharedFromTickRecords(benchmark::State& state) {
    Tick t;
    ViewRecords records;
    std::uint64_t tick = 0;
    std::string own;
    for (auto _ : state) {
        records.begin(++tick, t.world.revision(), entities);
        for (const RecordAudience& to : t.audiences) {
            std::size_t slot = 0;
            for (const auto& [id, e] : t.world.entities()) {
                const std::string_view shared = records.shared_update(slot++, e, to, t.world.tick(), own);
                char head[ViewRecords::head_size];
                head[0] = shared[0];
                store_little_endian<std::uint64_t>(head + 1, to.session);
                benchmark::DoNotOptimize(head);
                benchmark::DoNotOptimize(shared.data());
            }
        }
    }
    report(state);
}
BENCHMARK(BM_UpdateSharedFromTickRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
