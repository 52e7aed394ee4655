#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/protocol/record.hpp"
#include "tests/support/hello.hpp"
#include "server/ops/account_store.hpp"
#include "server/ops/capability.hpp"
#include "server/ops/event_log.hpp"
#include "server/world/gameplay.hpp"
#include "server/session/handshake.hpp"
#include "server/session/peer_session.hpp"
#include "server/session/session_services.hpp"
#include "server/world/world.hpp"

namespace ravo::server::test {

// Everything a PeerSession needs, with no server around it: a world with
// two bots, gameplay without accounts, events into a temporary file, and
// tokens counted up from 1.
struct SessionFixture {
    static std::uint64_t next_token() {
        static std::uint64_t token = 0;
        return ++token;
    }

    std::FILE* event_file = std::tmpfile();
    EventLog events{event_file};
    AccountStore accounts;
    World world{20, 42};
    Gameplay gameplay{accounts, world, &next_token};
    SessionServices services{world, gameplay, events, 5};

    SessionFixture() {
        services.policy.supported = supported_capabilities(false);
        services.policy.capacity = 8;
        services.random = &next_token;
        world.populate(2, 0);
    }
    ~SessionFixture() { std::fclose(event_file); }

    std::unique_ptr<PeerSession> connect(std::uint64_t now, std::uint64_t id = 1,
                                         const std::string& host = "127.0.0.1") {
        return std::make_unique<PeerSession>(services, id, host + ":5000", host, now);
    }

    // The replies queued so far, decoded; the queue is emptied.
    static std::vector<Message> take(PeerSession& session) {
        std::vector<Message> out;
        for (const OutgoingRecord& reply : session.outgoing()) {
            out.push_back(decode_record(reply.whole()));
        }
        session.outgoing().clear();
        return out;
    }

    static std::string hello(std::uint64_t capabilities = capability_bit(Capability::Marker)) {
        return encode_record(ravo::test::make_hello(capabilities));
    }
    static std::string with_session(MessageType type, std::uint64_t session, std::uint64_t tick = 0) {
        Message m;
        m.type = message_type_id(type);
        m.session = session;
        m.tick = tick;
        return encode_record(m);
    }

    // Hello and Join at `now`; returns the tick of the baseline.
    static std::uint64_t join(PeerSession& session, std::uint64_t now) {
        session.receive(hello(), now);
        session.receive(with_session(MessageType::Join, session.session()), now);
        std::uint64_t tick = 0;
        for (const Message& m : take(session)) {
            if (m.type == message_type_id(MessageType::BaselineEnd)) {
                tick = m.tick;
            }
        }
        return tick;
    }
    // Hello, Join and BaselineAck at `now`: the session is active.
    static void activate(PeerSession& session, std::uint64_t now) {
        const std::uint64_t tick = join(session, now);
        session.receive(with_session(MessageType::BaselineAck, session.session(), tick), now);
        take(session);
    }
    // A ClientState of the own avatar standing still.
    static std::string standing(const PeerSession& session, std::uint64_t sequence) {
        Message m;
        m.type = message_type_id(MessageType::ClientState);
        m.session = session.session();
        m.entity = session.record().entity;
        m.control = session.control_token();
        m.sequence = sequence;
        return encode_record(m);
    }
};

} // namespace ravo::server::test
