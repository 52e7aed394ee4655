// The records of codec_bench.cpp, with the same field values, encoded and
// decoded by protobuf: the yardstick for the record codec. Benchmark names
// match codec_bench.cpp's so that bench/run can put them side by side.
// A decode fills a new message each time, as decode_record returns a new
// Message; an encode appends to one reused buffer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/allocation_counter.hpp"
#include "bench/proto/records.pb.h"

using ravo::bench::allocations;

namespace {

ravo::bench::EntityUpdate entity_update() {
    ravo::bench::EntityUpdate m;
    m.set_session(0x1234'5678'9ABC'DEF0ull);
    m.set_entity(1042);
    m.set_generation(3);
    m.set_tick(987654);
    m.set_x(1234.5f);
    m.set_y(-678.25f);
    m.set_heading(93.5f);
    m.set_z(12.75f);
    m.set_world_frame(7);
    m.set_frame_epoch(11);
    m.set_player(501);
    m.set_player_tag("Player_Fifteen");
    return m;
}

ravo::bench::ClientState client_state() {
    ravo::bench::ClientState m;
    m.set_session(0x1234'5678'9ABC'DEF0ull);
    m.set_entity(1001);
    m.set_control(0xC0117201);
    m.set_sequence(4321);
    m.set_client_time_ms(216050);
    m.set_move_x(0.70710677f);
    m.set_move_y(0.70710677f);
    m.set_heading(45.0f);
    m.set_z(3.0f);
    m.set_world_frame(7);
    m.set_frame_epoch(11);
    return m;
}

template <typename Record>
void run_encode(benchmark::State& state, const Record& m) {
    std::string out;
    out.reserve(256);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        out.clear();
        m.AppendToString(&out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(out.size());
}

template <typename Record>
void run_decode(benchmark::State& state, const Record& m) {
    const std::string record = m.SerializeAsString();
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        Record decoded;
        if (!decoded.ParseFromString(record)) state.SkipWithError("parse failed");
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

BENCHMARK(BM_EncodeEntityUpdate);
BENCHMARK(BM_DecodeEntityUpdate);
BENCHMARK(BM_EncodeClientState);
BENCHMARK(BM_DecodeClientState);

} // namespace

BENCHMARK_MAIN();
