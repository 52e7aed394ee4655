// One local step's rendering: the render clock advances one millisecond and
// every replica and vehicle is moved to the new render tick, with a fresh
// entity update for every entity every 50 ms. The world model must not
// allocate in steady state; the step counts operator new calls and fails
// the benchmark if any happen once it is warmed up.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "client/world/marker_adapter.hpp"
#include "client/world/render_clock.hpp"
#include "client/world/replicas.hpp"
#include "client/world/vehicle_store.hpp"
#include "shared/platform/clock.hpp"

using ravo::bench::allocations;

namespace {

using namespace ravo;

constexpr std::uint64_t session = 9;
constexpr std::uint32_t tick_rate = 20;
constexpr std::uint64_t ms_per_tick = 1000 / tick_rate;

std::uint64_t bench_now = 1'000'000;

Message entity_record(MessageType type, std::uint64_t entity, std::uint64_t tick, bool vehicle) {
    Message m;
    m.type = message_type_id(type);
    m.session = session;
    m.entity = entity;
    m.generation = 1;
    m.tick = tick;
    m.pose = Pose{static_cast<float>(entity), 0.0f, 90.0f, 0.0f};
    if (vehicle) {
        m.has_vehicle_transform = true;
        m.vehicle_transform.vx = 5.0f;
        m.vehicle_transform.pitch = entity % 2 == 0 ? 50.0f : 5.0f;  // both orientation paths
        m.vehicle_spawn_generation = 1;
        m.vehicle_model_key = entity;
    }
    return m;
}

// Runs the world model the way the session does, one millisecond per step.
struct World {
    World(std::size_t replica_count, std::size_t vehicle_count) {
        adapter.set_time(bench_now);
        adapter.start();
        clock.set_tick_rate(tick_rate);
        replicas = std::make_unique<Replicas>(adapter, session);
        vehicles = std::make_unique<VehicleStore>(adapter, session, tick_rate);
        for (std::size_t i = 0; i < replica_count; ++i) {
            updates.push_back(entity_record(MessageType::EntityUpdate, 1 + i, 0, false));
            replicas->apply(entity_record(MessageType::EntityEnter, 1 + i, tick, false));
        }
        for (std::size_t i = 0; i < vehicle_count; ++i) {
            vehicle_updates.push_back(entity_record(MessageType::EntityUpdate, 1000 + i, 0, true));
            vehicles->apply(entity_record(MessageType::EntityEnter, 1000 + i, tick, true));
        }
    }
    ~World() {
        vehicles.reset();
        replicas.reset();
        adapter.stop();
    }

    void step() {
        ++bench_now;
        adapter.set_time(bench_now);
        if (bench_now % ms_per_tick == 0) {
            ++tick;
            for (Message& m : updates) {
                m.tick = tick;
                m.pose.x += 0.1f;
                replicas->apply(m);
                clock.note_latest_tick(tick, bench_now);
                clock.observe_tick(tick, bench_now);
            }
            for (Message& m : vehicle_updates) {
                m.tick = tick;
                m.pose.x += 0.25f;
                vehicles->apply(m);
                clock.note_latest_tick(tick, bench_now);
                clock.observe_tick(tick, bench_now);
            }
        }
        const double t = clock.advance_render_tick(bench_now);
        replicas->render(t);
        vehicles->render(t, bench_now);
    }

    MarkerAdapter adapter{false, false, false};
    RenderClock clock;
    std::unique_ptr<Replicas> replicas;
    std::unique_ptr<VehicleStore> vehicles;
    std::vector<Message> updates;
    std::vector<Message> vehicle_updates;
    std::uint64_t tick = 100;
};

void run_steps(benchmark::State& state, std::size_t replica_count, std::size_t vehicle_count) {
    const std::uint64_t at_start = allocations;
    World world(replica_count, vehicle_count);
    for (int i = 0; i < 2000; ++i) world.step();  // fill histories, bind everything
    const std::uint64_t before = allocations;
    std::uint64_t steps = 0;
    for (auto _ : state) {
        world.step();
        ++steps;
    }
    const std::uint64_t allocated = allocations - before;
    // Shows that the counting hook is in place: setting up does allocate.
    state.counters["setup_allocs"] = benchmark::Counter(static_cast<double>(before - at_start));
    state.counters["allocs_per_step"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(steps == 0 ? 1 : steps));
    if (allocated != 0) state.SkipWithError("the world model allocated in steady state");
}

void BM_Step32Replicas(benchmark::State& state) { run_steps(state, 32, 0); }
void BM_Step512Vehicles(benchmark::State& state) { run_steps(state, 0, 512); }

BENCHMARK(BM_Step32Replicas);
BENCHMARK(BM_Step512Vehicles);

} // namespace

BENCHMARK_MAIN();
