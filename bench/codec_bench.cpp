// Record codec cost per record for the two records sent and received most:
// an EntityUpdate with spatial, player tag and tag player extensions, and a
// ClientState. The "allocs" counter is heap allocations per record.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/allocation_counter.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"

using ravo::bench::allocations;

namespace {

ravo::Message entity_update() {
    ravo::Message m;
    m.type = ravo::message_type_id(ravo::MessageType::EntityUpdate);
    m.session = 0x1234'5678'9ABC'DEF0ull;
    m.entity = 1042;
    m.generation = 3;
    m.tick = 987654;
    m.pose = {1234.5f, -678.25f, 93.5f, 12.75f};
    m.world_frame = 7;
    m.frame_epoch = 11;
    m.player = 501;
    m.player_tag = "Player_Fifteen"; // 14 bytes: fits the small-string buffer
    return m;
}

ravo::Message client_state() {
    ravo::Message m;
    m.type = ravo::message_type_id(ravo::MessageType::ClientState);
    m.session = 0x1234'5678'9ABC'DEF0ull;
    m.entity = 1001;
    m.control = 0xC0117201;
    m.sequence = 4321;
    m.client_time_ms = 216050;
    m.input = {0.70710677f, 0.70710677f, 45.0f, 3.0f};
    m.world_frame = 7;
    m.frame_epoch = 11;
    return m;
}

void run_encode(benchmark::State& state, const ravo::Message& m) {
    std::string out;
    out.reserve(256);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        out.clear();
        ravo::encode_record(m, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(out.size());
}

void run_decode(benchmark::State& state, const ravo::Message& m) {
    const std::string record = ravo::encode_record(m);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        ravo::Message decoded = ravo::decode_record(record);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(record.size());
}

// Into one message reused from record to record, as the session and the
// server decode. (protobuf_bench's decode fills a new message each time, so
// only run_decode is its counterpart.)
void run_decode_reused(benchmark::State& state, const ravo::Message& m) {
    const std::string record = ravo::encode_record(m);
    ravo::Message decoded;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        ravo::decode_record(record, decoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(record.size());
}

// Straight into the fields a replica keeps, as the session decodes an
// entity record once joined (no protobuf counterpart).
void BM_DecodeEntityUpdateStraight(benchmark::State& state) {
    const std::string record = ravo::encode_record(entity_update());
    ravo::EntityRecord decoded;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        if (!ravo::decode_usual_entity(record, decoded)) state.SkipWithError("not taken straight");
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(record.size());
}

void BM_EncodeEntityUpdate(benchmark::State& state) { run_encode(state, entity_update()); }
void BM_DecodeEntityUpdate(benchmark::State& state) { run_decode(state, entity_update()); }
void BM_EncodeClientState(benchmark::State& state) { run_encode(state, client_state()); }
void BM_DecodeClientState(benchmark::State& state) { run_decode(state, client_state()); }
void BM_DecodeEntityUpdateReused(benchmark::State& state) {
    run_decode_reused(state, entity_update());
}
void BM_DecodeClientStateReused(benchmark::State& state) {
    run_decode_reused(state, client_state());
}

BENCHMARK(BM_EncodeEntityUpdate);
BENCHMARK(BM_DecodeEntityUpdate);
BENCHMARK(BM_EncodeClientState);
BENCHMARK(BM_DecodeClientState);
BENCHMARK(BM_DecodeEntityUpdateReused);
BENCHMARK(BM_DecodeClientStateReused);
BENCHMARK(BM_DecodeEntityUpdateStraight);

} // namespace

BENCHMARK_MAIN();
