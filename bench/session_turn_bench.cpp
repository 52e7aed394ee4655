// One turn of the client's main loop as far as the session goes: tick
// (receive and decode what arrived, apply it to the stores) and step (own
// ClientState every 50 ms, render every replica and vehicle), on a test
// clock that advances 1 ms per turn. The server sends an EntityUpdate for
// every entity every 50 ms (20 ticks per second), so one turn in fifty
// carries a batch. "allocs_per_turn" counts operator new calls; the
// connection stand-in hands the batch out as views, as the TCP transport's
// receive_views does, and what that allocates is counted too
// ("transport_allocs_per_turn" is its share).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/version.hpp"

using ravo::bench::allocations;

namespace {

using namespace ravo;

constexpr std::uint64_t session_id = 0x5EC0'0000'0000'0077ull;
constexpr std::uint64_t own_entity = 9;
constexpr std::uint64_t frame_id = 4242;
constexpr std::uint64_t frame_epoch = 17;
constexpr std::uint64_t ms_per_tick = 50;

std::uint64_t bench_now = 1'000'000;

// Hands out the pending batch like the TCP transport (views by
// receive_views, a new vector of new strings by receive) and drops what is
// sent after counting it.
class BenchConnection final : public net::Connection {
public:
    const std::vector<std::string_view>& receive_views() override {
        const std::uint64_t before = allocations;
        handed_.swap(pending_);
        pending_.clear();
        views_.assign(handed_.begin(), handed_.end());
        transport_allocations += allocations - before;
        return views_;
    }
    std::vector<std::string> receive() override {
        std::vector<std::string> out;
        if (!pending_.empty()) {
            const std::uint64_t before = allocations;
            out.assign(pending_.begin(), pending_.end());
            transport_allocations += allocations - before;
            pending_.clear();
        }
        return out;
    }
    void send(std::string payload, std::uint64_t = 0) override {
        ++sent_frames;
        sent_bytes += payload.size();
    }
    void flush(net::SendCounters* = nullptr) override {}
    bool closed() const override { return false; }
    bool drained() const override { return true; }
    std::uint64_t queued_bytes() const override { return 0; }
    std::uint64_t queued_frames() const override { return 0; }
    bool secure() const override { return false; }
    bool verified() const override { return false; }
    std::string peer_pin() const override { return {}; }

    void deliver(const std::string& record) { pending_.push_back(record); }

    std::uint64_t transport_allocations = 0;
    std::uint64_t sent_frames = 0;
    std::uint64_t sent_bytes = 0;

private:
    std::vector<std::string> pending_;
    std::vector<std::string> handed_;  // what the views show
    std::vector<std::string_view> views_;
};

class BenchEndpoint final : public net::Endpoint {
public:
    int listen(int port) override { return port; }
    std::string server_pin() const override { return {}; }
    std::unique_ptr<net::Connection> connect(int) override { return nullptr; }
    void poll() override {}
    std::unique_ptr<net::Connection> accept() override { return nullptr; }
    void shutdown() override {}
};

Message session_record(MessageType type) {
    Message m;
    m.type = message_type_id(type);
    m.session = session_id;
    return m;
}

Message entity_record(MessageType type, std::uint64_t entity, std::uint64_t tick, bool vehicle,
                      bool shared) {
    Message m = session_record(type);
    m.entity = entity;
    m.generation = 1;
    m.tick = tick;
    m.pose = Pose{static_cast<float>(entity), 0.0f, 90.0f, 0.0f};
    if (shared) {
        m.world_frame = frame_id;
        m.frame_epoch = frame_epoch;
    }
    if (vehicle) {
        m.has_vehicle_transform = true;
        m.vehicle_transform.x = static_cast<float>(entity);
        m.vehicle_transform.vx = 5.0f;
        if (type == MessageType::EntityEnter) {
            m.vehicle_spawn_generation = 1;
            m.vehicle_model_key = entity;
        }
    }
    return m;
}

// A session joined to a world of `players` remote players or `vehicles`
// vehicles, turned once per benchmark iteration.
struct Rig {
    Rig(std::size_t players, std::size_t vehicles) {
        adapter.set_time(bench_now);
        adapter.start();
        const bool with_vehicles = vehicles != 0;
        const std::uint64_t offer = capability_offer(with_vehicles, with_vehicles, with_vehicles);
        session = std::make_unique<ClientSession>(adapter, endpoint, connection, bench_now, offer,
                                                  200, "headless");
        shared = with_vehicles;

        Message welcome = session_record(MessageType::Welcome);
        welcome.protocol = protocol_id;
        welcome.revision = highest_revision;
        welcome.player = 5;
        welcome.entity = own_entity;
        welcome.control = 3;
        welcome.tick_rate = 1000 / ms_per_tick;
        welcome.capabilities = session->hello().capabilities;
        if (shared) {
            welcome.world_frame = frame_id;
            welcome.frame_epoch = frame_epoch;
            welcome.world_epoch = frame_epoch;
        }
        Message end = session_record(MessageType::BaselineEnd);
        end.tick = tick;
        connection.deliver(encode_record(welcome));
        connection.deliver(encode_record(end));
        connection.deliver(encode_record(session_record(MessageType::SessionActive)));
        for (std::size_t i = 0; i < players; ++i) {
            connection.deliver(
                encode_record(entity_record(MessageType::EntityEnter, 100 + i, tick, false, shared)));
            updates.push_back(entity_record(MessageType::EntityUpdate, 100 + i, 0, false, shared));
        }
        for (std::size_t i = 0; i < vehicles; ++i) {
            connection.deliver(
                encode_record(entity_record(MessageType::EntityEnter, 1000 + i, tick, true, shared)));
            updates.push_back(entity_record(MessageType::EntityUpdate, 1000 + i, 0, true, shared));
        }
        turn();
        if (!session->active()) std::abort();
    }
    ~Rig() {
        session.reset();
        adapter.stop();
    }

    void turn() {
        ++bench_now;
        if (bench_now % ms_per_tick == 0) {
            ++tick;
            for (Message& m : updates) {
                m.tick = tick;
                m.pose.x += 0.1f;
                m.vehicle_transform.x += 0.25f;
                record.clear();
                encode_record(m, record);
                connection.deliver(record);
            }
        }
        adapter.set_time(bench_now);
        session->tick(bench_now);
        session->step(bench_now);
        connection.flush();
    }

    MarkerAdapter adapter{false, false, false};
    BenchEndpoint endpoint;
    BenchConnection connection;
    std::unique_ptr<ClientSession> session;
    std::vector<Message> updates;
    std::string record;
    std::uint64_t tick = 100;
    bool shared = false;
};

void run_turns(benchmark::State& state, std::size_t players, std::size_t vehicles) {
    Rig rig(players, vehicles);
    for (int i = 0; i < 2000; ++i) rig.turn();  // fill histories, bind everything
    // Only what the session and the transport stand-in allocate counts.
    const std::uint64_t before = allocations;
    const std::uint64_t transport_before = rig.connection.transport_allocations;
    std::uint64_t delivered_allocs = 0;
    std::uint64_t turns = 0;
    for (auto _ : state) {
        const bool batch = (bench_now + 1) % ms_per_tick == 0;
        const std::uint64_t at = allocations;
        if (batch) {
            // The server's batch is built outside the measured time.
            state.PauseTiming();
            ++bench_now;
            ++rig.tick;
            for (Message& m : rig.updates) {
                m.tick = rig.tick;
                m.pose.x += 0.1f;
                m.vehicle_transform.x += 0.25f;
                rig.record.clear();
                encode_record(m, rig.record);
                rig.connection.deliver(rig.record);
            }
            delivered_allocs += allocations - at;
            state.ResumeTiming();
            rig.adapter.set_time(bench_now);
            rig.session->tick(bench_now);
            rig.session->step(bench_now);
            rig.connection.flush();
        } else {
            rig.turn();
        }
        ++turns;
    }
    const double n = static_cast<double>(turns == 0 ? 1 : turns);
    state.counters["allocs_per_turn"] =
        static_cast<double>(allocations - before - delivered_allocs) / n;
    state.counters["transport_allocs_per_turn"] =
        static_cast<double>(rig.connection.transport_allocations - transport_before) / n;
    state.counters["entities"] = static_cast<double>(players + vehicles);
}

void BM_SessionTurn32Replicas(benchmark::State& state) { run_turns(state, 32, 0); }
void BM_SessionTurn512Vehicles(benchmark::State& state) { run_turns(state, 0, 512); }

BENCHMARK(BM_SessionTurn32Replicas);
BENCHMARK(BM_SessionTurn512Vehicles);

} // namespace

BENCHMARK_MAIN();
