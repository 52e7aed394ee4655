// One client connection's records, arbitrary ones included, against the
// server's protocol for one connection (PeerSession) with gameplay data,
// bots and vehicles, in process and on simulated time. The session may
// refuse and drop the connection but must never crash or leak, every
// record it answers with must decode, and whatever happens it must end
// once the client has gone, leaving nothing of the player in the world.
//
// Input layout:
//   byte 0: bits 0-1 the prelude the harness plays before the input's
//           records (0 none; 1 Hello; 2 and the Join; 3 and the
//           BaselineAck, so that the session is active); bit 2 a Login
//           "alice" after the prelude; bit 3 the harness sends a Leave at
//           the end; bit 4 the client resets the connection instead of
//           closing it (the transport fails instead of seeing the close).
//   byte 1: the capability offer of the prelude's Hello (low 8 bits; 0x400
//           is added when bit 5 of byte 0 is set).
//   then records: a 2-byte little-endian length and that many bytes. A
//   record that decodes has the placeholders session 77, entity 9,
//   control 3 and world frame 1 replaced by the values of the Welcome, so
//   that in-session records get past the session checks. Between records
//   7 ms pass; every 50 ms the world ticks and the view is synced.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/ops/account_store.hpp"
#include "server/ops/event_log.hpp"
#include "server/world/gameplay.hpp"
#include "server/session/handshake.hpp"
#include "server/session/peer_session.hpp"
#include "server/session/session_services.hpp"
#include "server/world/world.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"

namespace {

using ravo::Message;
using ravo::MessageType;
using ravo::server::PeerPhase;
using ravo::server::PeerSession;

constexpr std::uint64_t placeholder_session = 77;
constexpr std::uint64_t placeholder_entity = 9;
constexpr std::uint64_t placeholder_control = 3;
constexpr std::uint64_t placeholder_frame = 1;
constexpr std::uint64_t record_gap_ms = 7;
constexpr std::uint64_t tick_ms = 50;

std::uint64_t next_token() {
    static std::uint64_t token = 0x5eed;
    token = token * 6364136223846793005ull + 1442695040888963407ull;
    return token | 1;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "server_connection_fuzz: %s\n", what);
        std::abort();
    }
}

// The server's shared state, made once for the whole run: the world goes
// on from input to input, as it does for a server's connections.
struct Harness {
    std::FILE* events_out;
    ravo::server::EventLog events;
    ravo::server::AccountStore accounts;
    ravo::server::World world;
    ravo::server::Gameplay gameplay;
    ravo::server::SessionServices services;
    std::size_t entities_without_players = 0;
    std::uint64_t now = 0;
    std::uint64_t next_tick_ms = 0;
    std::uint64_t connection = 0;

    Harness()
        : events_out(std::fopen(std::getenv("RAVO_FUZZ_EVENTS") ? std::getenv("RAVO_FUZZ_EVENTS") : "/dev/null", "w")),
          events(events_out),
          accounts(ravo::server::AccountStore::parse("alice open\nbob open\ncarol token\n", "")),
          world(20, 0x1234),
          gameplay(accounts, world, &next_token),
          services(world, gameplay, events, 1000000) {
        services.policy.supported = ravo::server::supported_capabilities(true);
        services.policy.capacity = 64;
        services.tick_rate = 20;
        services.random = &next_token;
        world.populate(4, 4);
        entities_without_players = world.entities().size();
    }

    // Time passes; the world ticks when one is due.
    void pass(PeerSession& session, std::uint64_t ms) {
        now += ms;
        while (next_tick_ms <= now) {
            world.advance(world.tick() + 1, next_tick_ms);
            session.sync_view();
            world.finish_tick();
            next_tick_ms += tick_ms;
        }
        session.check_limits(now);
    }
};

Harness* harness = nullptr;

// Takes the session's replies: each must decode. Keeps the last Welcome and
// BaselineEnd.
void take_replies(PeerSession& session, Message& welcome, Message& baseline_end) {
    for (const ravo::server::OutgoingRecord& reply : session.outgoing()) {
        try {
            const Message m = ravo::decode_record(reply.whole());
            if (m.type == ravo::message_type_id(MessageType::Welcome)) welcome = m;
            if (m.type == ravo::message_type_id(MessageType::BaselineEnd)) baseline_end = m;
        } catch (const ravo::ProtocolError&) {
            check(false, "the session sent a record that does not decode");
        }
    }
    session.outgoing().clear();
}

Message make(MessageType type, std::uint64_t session = 0) {
    Message message;
    message.type = ravo::message_type_id(type);
    message.session = session;
    return message;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 65536) return 0;
    const unsigned config = data[0];
    const unsigned prelude = config & 3u;
    std::uint64_t offer = data[1];
    if ((config & 0x20u) != 0) offer |= 0x400;

    Harness& h = *harness;
    auto session = std::make_unique<PeerSession>(h.services, ++h.connection, "127.0.0.1:40000", "127.0.0.1", h.now);
    session->set_secure((config & 0x40u) != 0);
    Message welcome;
    Message baseline_end;
    const auto feed = [&](const std::string& record) {
        session->receive(record, h.now);
        take_replies(*session, welcome, baseline_end);
        h.pass(*session, record_gap_ms);
        take_replies(*session, welcome, baseline_end);
    };
    if (prelude >= 1) {
        Message hello = make(MessageType::Hello);
        hello.protocol = 1;
        hello.revision = 2;
        hello.capabilities = offer;
        hello.compatibility = "headless";
        feed(ravo::encode_record(hello));
    }
    if (prelude >= 2 && welcome.session != 0) {
        feed(ravo::encode_record(make(MessageType::Join, welcome.session)));
        if (prelude >= 3) {
            Message ack = baseline_end;
            ack.type = ravo::message_type_id(MessageType::BaselineAck);
            feed(ravo::encode_record(ack));
        }
    }
    if (prelude >= 3 && (config & 4u) != 0 && welcome.session != 0) {
        Message login = make(MessageType::Login, welcome.session);
        login.text = "alice";
        feed(ravo::encode_record(login));
    }

    std::size_t at = 2;
    while (session->phase() != PeerPhase::closed && size - at >= 2) {
        const std::size_t length = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
        at += 2;
        const std::size_t take = std::min(length, size - at);
        std::string record(reinterpret_cast<const char*>(data) + at, take);
        at += take;
        if (record.empty()) continue;
        if (welcome.session != 0) {
            try {
                Message message = ravo::decode_record(record);
                bool changed = false;
                if (message.session == placeholder_session) {
                    message.session = welcome.session;
                    changed = true;
                }
                if (message.entity == placeholder_entity) {
                    message.entity = welcome.entity;
                    changed = true;
                }
                if (message.control == placeholder_control) {
                    message.control = welcome.control;
                    changed = true;
                }
                if (message.world_frame == placeholder_frame) {
                    message.world_frame = welcome.world_frame;
                    message.frame_epoch = welcome.frame_epoch;
                    changed = true;
                }
                if (changed) record = ravo::encode_record(message);
            } catch (const ravo::ProtocolError&) {
                // sent as it is
            }
        }
        feed(record);
    }
    if ((config & 8u) != 0 && welcome.session != 0) {
        feed(ravo::encode_record(make(MessageType::Leave, welcome.session)));
    }
    // The client goes; the session must end, within the closing grace at
    // the latest, and take its player out of the world.
    if ((config & 0x10u) != 0) {
        session->fail("connection reset", std::nullopt, h.now);
    } else {
        session->peer_closed(h.now);
    }
    take_replies(*session, welcome, baseline_end);
    h.pass(*session, h.services.limits.closing_grace_ms);
    check(session->phase() == PeerPhase::closed, "the session did not end after the client closed");
    check(!session->in_world(), "a closed session kept its player in the world");
    session.reset();
    check(h.services.roster.size() == 0, "a player stayed on the roster after its connection ended");
    check(h.world.entities().size() == h.entities_without_players,
          "an avatar stayed in the world after its connection ended");
    return 0;
}
