// What viewers receive over many ticks, through real plain TCP connections,
// against the straightforward way of sending it: every record encoded for
// its viewer alone, and every frame copied whole into a queue of its own
// that writes exactly as much as the connection did. Fast readers, and a
// slow one whose queue holds frames from tick to tick (replaced by key),
// and in the last ticks is not synced at all, so that what its queue holds
// outlives the tick whose buffer it came from.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/net/send_queue.hpp"
#include "shared/net/socket.hpp"
#include "shared/net/tcp_connection.hpp"
#include "shared/platform/sockets.hpp"
#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/record.hpp"
#include "server/session/send_records.hpp"
#include "server/world/entity_records.hpp"
#include "tests/server/session/session_fixture.hpp"

namespace ravo::server::test {
namespace {

struct Viewer {
    std::unique_ptr<PeerSession> session;
    std::unique_ptr<net::TcpConnection> connection;
    int reader = -1;             // the other end of the connection's socket
    bool slow = false;           // read only every few ticks
    net::SendQueue reference;    // the same frames, copied whole
    std::string expected;        // what the reference queue wrote
    std::string received;        // what arrived at the reader
};

void read_available(Viewer& viewer) {
    char chunk[65536];
    for (int i = 0; i < 10000; ++i) {
        const ssize_t got = ::recv(viewer.reader, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) {
            return;
        }
        viewer.received.append(chunk, static_cast<std::size_t>(got));
    }
}

// Takes `count` bytes off the front of the reference queue.
void write_reference(Viewer& viewer, std::size_t count) {
    for (int guard = 0; count > 0 && guard < 100000; ++guard) {
        const std::string_view part = viewer.reference.unwritten();
        const std::size_t step = part.size() < count ? part.size() : count;
        viewer.expected.append(part.substr(0, step));
        viewer.reference.advance(step);
        count -= step;
    }
    ASSERT_EQ(count, 0u);
}

RecordAudience audience_of(const PeerSession& session, const World& world) {
    RecordAudience to;
    to.session = session.session();
    to.granted = session.granted();
    to.player = session.record().player;
    if (has_capability(to.granted, Capability::SharedWorldFrame)) {
        to.world_frame = world.frame();
        to.frame_epoch = world.epoch();
    }
    return to;
}

TEST(SharedUpdates, ViewersReceiveTheBytesOfTheirOwnEncodingInTheSameOrder) {
    SessionFixture f;
    f.world.populate(10, 4);
    f.services.policy.capacity = 16;
    const std::uint64_t grants[] = {
        capability_bit(Capability::Marker),
        capability_bits({Capability::Marker, Capability::SharedWorldFrame}),
        capability_bits({Capability::Marker, Capability::PlayerTags, Capability::Jumps}),
        capability_bits({Capability::Marker, Capability::SharedWorldFrame, Capability::PlayerTags, Capability::Jumps,
                         Capability::Vehicles}),
        capability_bits({Capability::Marker, Capability::Vehicles}),
        capability_bits({Capability::Marker, Capability::SharedWorldFrame, Capability::PlayerTags, Capability::Jumps,
                         Capability::Vehicles}),
    };
    std::uint64_t now = 1000;
    std::vector<Viewer> viewers(std::size(grants));
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        Viewer& v = viewers[i];
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(platform::set_non_blocking(pair[0]), 0);
        v.slow = i == viewers.size() - 1;
        if (v.slow) {
            const int small = 4096;
            ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        v.connection = std::make_unique<net::TcpConnection>(net::Socket(pair[0]), nullptr);
        v.reader = pair[1];
        v.session = f.connect(now, 10 + i);
        v.session->receive(SessionFixture::hello(grants[i]), now);
        v.session->receive(SessionFixture::with_session(MessageType::Join, v.session->session()), now);
        v.session->outgoing().clear();  // the baseline is not what is looked at here
    }
    // The last viewer drives a vehicle: its updates carry the control token
    // for that viewer alone.
    for (const auto& [id, e] : f.world.entities()) {
        if (e.kind == EntityKind::vehicle) {
            ASSERT_EQ(f.world.take_vehicle(id, viewers.back().session->record().player, 4242), TakeOutcome::taken);
            break;
        }
    }

    std::size_t shared_sent = 0;
    std::size_t kept_past_tick = 0;
    for (std::uint64_t tick = f.world.tick() + 1, round = 0; round < 60; ++tick, ++round) {
        now += 50;
        f.world.advance(tick, now);
        for (Viewer& v : viewers) {
            if (!v.slow || round < 50) {
                v.session->sync_view();
            }
        }
        f.world.finish_tick();
        for (Viewer& v : viewers) {
            std::vector<OutgoingRecord>& records = v.session->outgoing();
            const RecordAudience to = audience_of(*v.session, f.world);
            for (const OutgoingRecord& record : records) {
                const std::string whole = record.whole();
                const Message m = decode_record(whole);
                if (m.type == message_type_id(MessageType::EntityUpdate)) {
                    Message alone;
                    make_entity_record(alone, MessageType::EntityUpdate, *f.world.find(m.entity), to, f.world.tick());
                    ASSERT_EQ(whole, encode_record(alone)) << "entity " << m.entity;
                }
                shared_sent += record.shared.empty() ? 0 : 1;
                v.reference.push(whole, record.key);
            }
            send_records(records, *v.connection);
            const std::uint64_t before = v.connection->queued_bytes();
            v.connection->flush();
            write_reference(v, static_cast<std::size_t>(before - v.connection->queued_bytes()));
            if (!v.slow || round % 10 == 9) {
                read_available(v);
            }
        }
        for (Viewer& v : viewers) {
            kept_past_tick += v.connection->drained() ? 0 : 1;
            v.connection->release_shared();
        }
    }
    // The rest goes out.
    for (int round = 0; round < 1000; ++round) {
        bool all = true;
        for (Viewer& v : viewers) {
            const std::uint64_t before = v.connection->queued_bytes();
            v.connection->flush();
            write_reference(v, static_cast<std::size_t>(before - v.connection->queued_bytes()));
            read_available(v);
            all = all && v.connection->drained();
        }
        if (all) {
            break;
        }
    }
    for (Viewer& v : viewers) {
        SCOPED_TRACE(v.session->session());
        EXPECT_TRUE(v.connection->drained());
        EXPECT_FALSE(v.expected.empty());
        EXPECT_EQ(v.received.size(), v.expected.size());
        EXPECT_TRUE(v.received == v.expected);
        ::close(v.reader);
    }
    EXPECT_GT(shared_sent, 100u);    // the updates went out shared
    EXPECT_GT(kept_past_tick, 10u);  // and the slow reader kept some past their tick
}

} // namespace
} // namespace ravo::server::test
