// One server tick with N players, each with its view: the world advances,
// every view is selected and its records encoded, handed to the player's
// send queue and written out. The writing is a sink that copies what one
// gathered write would hand the kernel (so that both ways pay for the
// bytes they ask to be written) without a system call. Reported per tick,
// with operator new calls per tick. The second argument 1 has every player
// walk like bench/server_load's do (a new random heading at half speed each
// 100 ms, from a fixed seed), so that views change and players spread out
// from the spawn points; 0 leaves them standing where they joined. The
// third argument 1 syncs the views in the order of the viewers' places (a
// tree without that order syncs them in the order they joined either way).
//
// The same file builds against a tree whose queues copy every frame
// whole (no send_records there), so that both can be run side by side.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/allocation_counter.hpp"
#include "shared/net/connection.hpp"
#include "shared/net/framing.hpp"
#include "shared/net/send_queue.hpp"
#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/version.hpp"
#include "server/ops/account_store.hpp"
#include "server/ops/event_log.hpp"
#include "server/session/handshake.hpp"
#include "server/session/peer_session.hpp"
#include "server/session/session_services.hpp"
#include "server/world/gameplay.hpp"
#include "server/world/world.hpp"

#if __has_include("server/world/place_order.hpp")
#include "server/world/place_order.hpp"
#define RAVO_BENCH_PLACE_ORDER 1
#endif

#if __has_include("server/session/send_records.hpp")
#include "server/session/send_records.hpp"
#define RAVO_BENCH_SHARED_RECORDS 1
#endif

using ravo::bench::allocations;

namespace {

using namespace ravo;
using namespace ravo::server;

std::uint64_t next_token() {
    static std::uint64_t token = 0;
    return ++token;
}

// A connection whose writes always succeed: each flush takes what one
// gathered write of up to 64 frames would, copies it and moves on.
class SinkConnection final : public net::Connection {
public:
    std::vector<std::string> receive() override { return {}; }
    void send(std::string payload, std::uint64_t key) override { queue_.push(payload, key); }
#ifdef RAVO_BENCH_SHARED_RECORDS
    void send_shared(std::string_view head, std::string_view tail, std::uint64_t key) override {
        queue_.push_shared(head, tail, key);
    }
    void release_shared() override { queue_.release_shared(); }
#endif
    void flush(net::SendCounters* /*counters*/) override {
        while (!queue_.empty()) {
            std::size_t taken = 0;
#ifdef RAVO_BENCH_SHARED_RECORDS
            net::ByteRange ranges[128];
            const std::size_t used = queue_.gather(64, ranges, 128);
            for (std::size_t i = 0; i < used; ++i) {
                std::memcpy(sink_ + taken, ranges[i].data, ranges[i].size);
                taken += ranges[i].size;
            }
#else
            const std::string_view bytes = queue_.gather(64);
            std::memcpy(sink_, bytes.data(), bytes.size());
            taken = bytes.size();
#endif
            benchmark::DoNotOptimize(sink_);
            bytes_ += taken;
            while (taken > 0) {
#ifdef RAVO_BENCH_SHARED_RECORDS
                const std::size_t rest = queue_.front_unwritten();
#else
                const std::size_t rest = queue_.unwritten().size();
#endif
                const std::size_t step = taken < rest ? taken : rest;
                taken -= step;
                queue_.advance(step);
            }
            written_ += 1;
        }
    }
    bool closed() const override { return false; }
    bool drained() const override { return queue_.empty(); }
    std::uint64_t queued_bytes() const override { return queue_.bytes(); }
    std::uint64_t queued_frames() const override { return queue_.frames(); }
    bool secure() const override { return false; }
    bool verified() const override { return false; }
    std::string peer_pin() const override { return {}; }

    std::uint64_t written_ = 0;   // gathered writes
    std::uint64_t bytes_ = 0;     // bytes written

private:
    net::SendQueue queue_;
    // One sink for all: connections are flushed one after another (and a
    // sink of its own for each of 10 000 would take 40 GB).
    inline static char sink_[64 * 65540];
};

std::string hello_record(std::uint64_t capabilities) {
    Message m;
    m.type = message_type_id(MessageType::Hello);
    m.protocol = protocol_id;
    m.revision = highest_revision;
    m.capabilities = capabilities;
    m.echo = 0;
    m.compatibility = "headless";
    return encode_record(m);
}

std::string session_record(MessageType type, std::uint64_t session, std::uint64_t tick = 0) {
    Message m;
    m.type = message_type_id(type);
    m.session = session;
    m.tick = tick;
    return encode_record(m);
}

struct Player {
    std::unique_ptr<PeerSession> session;
    std::unique_ptr<SinkConnection> connection;
};

// The world, its services and N joined players, as the server holds them.
struct Tick {
    explicit Tick(std::size_t players) {
        services.policy.supported = supported_capabilities(false);
        services.policy.capacity = players + 1;
        services.limits.players_per_address = players + 1;
        services.limits.unjoined_per_address = players + 1;
        services.limits.unjoined = players + 1;
        services.random = &next_token;
        world.populate(8, 8);
        const std::uint64_t grant = capability_bits({Capability::Marker, Capability::SharedWorldFrame,
                                                     Capability::PlayerTags, Capability::Jumps, Capability::Vehicles});
        for (std::size_t i = 0; i < players; ++i) {
            Player p;
            p.session = std::make_unique<PeerSession>(services, 1 + i, "127.0.0.1:5000", "127.0.0.1", now);
            p.connection = std::make_unique<SinkConnection>();
            p.session->receive(hello_record(grant), now);
            p.session->receive(session_record(MessageType::Join, p.session->session()), now);
            std::uint64_t baseline = 0;
            for (const OutgoingRecord& r : p.session->outgoing()) {
                if (r.payload.size() > 0 && static_cast<std::uint8_t>(r.payload[0]) == message_type_id(MessageType::BaselineEnd)) {
                    baseline = decode_record(r.payload).tick;
                }
            }
            p.session->outgoing().clear();
            p.session->receive(session_record(MessageType::BaselineAck, p.session->session(), baseline), now);
            p.session->outgoing().clear();
            this->players.push_back(std::move(p));
        }
    }
    ~Tick() {
        players.clear();
        std::fclose(event_file);
    }

    // Every other tick (100 ms at 20 per second) each player takes a new
    // random heading, as the load generator's players do.
    void walk() {
        if (world.tick() % 2 != 0) {
            return;
        }
        std::uniform_real_distribution<float> heading(-180.0f, 180.0f);
        for (Player& p : players) {
            MotionInput input;
            input.heading = heading(random);
            input.move_x = std::sin(input.heading * 0.0174533f) * 0.5f;
            input.move_y = std::cos(input.heading * 0.0174533f) * 0.5f;
            world.set_avatar_input(p.session->record().entity, ++sequence, input, false, now);
        }
    }

    void run(bool walking, bool by_place) {
        now += 50;
        if (walking) {
            walk();
        }
        world.advance(world.tick() + 1, now);
        // Views are synced in the order the players joined, as the server
        // does, or in the order of their places where `by_place` asks for
        // it (measured no faster, so the server keeps the joining order).
        if (viewers.size() != players.size()) {
            viewers.clear();
            for (Player& p : players) {
                viewers.push_back(&p);
            }
        }
#ifdef RAVO_BENCH_PLACE_ORDER
        if (by_place) {
            place_order.sort(services.selector, world, viewers, [](const Player* p) { return p->session->record().entity; });
        }
#else
        static_cast<void>(by_place);
#endif
        for (Player* p : viewers) {
            p->session->sync_view();
        }
        world.finish_tick();
        for (Player& p : players) {
            std::vector<OutgoingRecord>& records = p.session->outgoing();
#ifdef RAVO_BENCH_SHARED_RECORDS
            send_records(records, *p.connection);
#else
            for (OutgoingRecord& record : records) {
                p.connection->send(std::move(record.payload), record.key);
            }
            records.clear();
#endif
            p.connection->flush(nullptr);
        }
#ifdef RAVO_BENCH_SHARED_RECORDS
        for (Player& p : players) {
            p.connection->release_shared();
        }
#endif
    }

    std::FILE* event_file = std::tmpfile();
    EventLog events{event_file};
    AccountStore accounts;
    World world{20, 42};
    Gameplay gameplay{accounts, world, &next_token};
    SessionServices services{world, gameplay, events, 5};
    std::vector<Player> players;
    std::vector<Player*> viewers;
#ifdef RAVO_BENCH_PLACE_ORDER
    PlaceOrder place_order;
#endif
    std::uint64_t now = 1000;
    std::mt19937 random{7};
    std::uint64_t sequence = 0;
};

void BM_ServerTick(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool walking = state.range(1) != 0;
    const bool by_place = state.range(2) != 0;
    Tick tick(count);
    // Views filled, buffers grown; walkers spread out for 10 s first.
    for (int i = 0; i < (walking ? 200 : 20); ++i) tick.run(walking, by_place);
    std::uint64_t frames = 0;  // gathered writes
    const std::uint64_t before = allocations;
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        tick.run(walking, by_place);
        ++ticks;
    }
    const std::uint64_t allocated = allocations - before;
    const std::uint64_t warm = walking ? 200 : 20;
    std::uint64_t bytes = 0;
    for (const Player& p : tick.players) {
        frames += p.connection->written_;
        bytes += p.connection->bytes_;
    }
    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(ticks == 0 ? 1 : ticks));
    state.counters["writes_per_tick"] =
        benchmark::Counter(static_cast<double>(frames) / static_cast<double>(ticks + warm));
    state.counters["bytes_per_tick"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(ticks + warm));
}
BENCHMARK(BM_ServerTick)
    ->ArgNames({"players", "walking", "by_place"})
    ->ArgsProduct({{200, 1000, 5000, 10000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
