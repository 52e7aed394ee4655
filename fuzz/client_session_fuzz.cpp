// A client session fed arbitrary server records after a valid Welcome (and,
// for part of the inputs, after the baseline and the activation), turned
// the way the session driver turns it: tick, step, the 100 ms reports and
// an occasional world reload, on a test clock. The session may refuse what
// it gets (ProtocolError, std::runtime_error) but must never crash, leak or
// break the binding between its stores and the adapter's world.
//
// Input layout:
//   byte 0: bits 0-1 the offer (none, login, login + shared world frame,
//           login + shared world frame + vehicles); bits 2-3 the prelude
//           (0 Welcome; 1 Welcome and empty baseline; 2 Welcome, baseline
//           and SessionActive; 3 nothing: the Welcome itself comes from the
//           input); bit 4 a limited adapter; bit 5 a walking-marker adapter;
//           bit 6 the peer closes at the end and the session leaves; bit 7
//           the driven vehicle gets a drive speed.
//   then items: one op byte and, when its bit 0 is set, a record as a
//   2-byte little-endian length and that many bytes. Op bit 1: step after
//   the tick; bit 2: unload the world (or reload it when it is unloaded);
//   bits 3-7: milliseconds to advance the clock, times 8.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/world/make_adapter.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/message/protocol_error.hpp"
#include "shared/protocol/record.hpp"
#include "shared/protocol/message/version.hpp"
#include "tests/support/fake_connection.hpp"

namespace {

constexpr std::uint64_t start_ms = 100000;
constexpr std::uint64_t session_id = 77;
constexpr std::uint64_t own_entity = 9;
constexpr std::uint64_t frame_id = 4242;
constexpr std::uint64_t frame_epoch = 17;

std::uint64_t fake_now = start_ms;

void check(bool condition) {
    if (!condition) std::abort();
}

ravo::Message welcome_for(std::uint64_t offer) {
    ravo::Message welcome;
    welcome.type = ravo::message_type_id(ravo::MessageType::Welcome);
    welcome.protocol = ravo::protocol_id;
    welcome.revision = ravo::highest_revision;
    welcome.session = session_id;
    welcome.player = 5;
    welcome.entity = own_entity;
    welcome.control = 3;
    welcome.tick_rate = 20;
    welcome.capabilities = offer;
    if (ravo::has_capability(offer, ravo::Capability::SharedWorldFrame)) {
        welcome.world_frame = frame_id;
        welcome.frame_epoch = frame_epoch;
        welcome.world_epoch = frame_epoch;
    }
    return welcome;
}

ravo::Message session_record(ravo::MessageType type) {
    ravo::Message message;
    message.type = ravo::message_type_id(type);
    message.session = session_id;
    return message;
}

// What the driver's reports rely on: every replica with a marker in the
// current world has that marker in the adapter, and every vehicle bound in
// the current world has its vehicle there.
void check_bindings(ravo::ClientSession& session, ravo::MarkerAdapter& adapter) {
    if (const ravo::Replicas* replicas = session.replicas()) {
        for (const auto& [entity, replica] : replicas->entries()) {
            if (replica.handle.world == 0) continue;
            check(replica.handle.world == adapter.world());
            check(adapter.markers().count(replica.handle) == 1);
        }
    }
    if (const ravo::VehicleStore* vehicles = session.vehicles_store()) {
        for (const auto& [entity, vehicle] : vehicles->entries()) {
            if (vehicle.handle.world == 0 || vehicle.handle.world != adapter.world()) continue;
            check(adapter.vehicles().count(vehicle.handle) == 1);
        }
    }
}

// One turn of the driver, as far as the session and the world go.
void turn(ravo::ClientSession& session, ravo::MarkerAdapter& adapter, bool step,
          std::uint64_t& last_report) {
    adapter.set_time(fake_now);  // as the driver gives it its turn's time
    session.tick(fake_now);
    if (!step) return;
    session.step(fake_now);
    check_bindings(session, adapter);
    if (fake_now - last_report >= 100) {
        last_report = fake_now;
        (void)adapter.sample_pose();
        if (ravo::VehicleStore* vehicles = session.vehicles_store()) {
            (void)vehicles->report(fake_now);
        }
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    const unsigned config = data[0];
    const bool login = (config & 3u) != 0;
    const bool shared_world = (config & 3u) >= 2;
    const bool vehicles = (config & 3u) == 3;
    const unsigned prelude = (config >> 2) & 3u;
    const bool limited = (config & 0x10u) != 0;
    const bool walking = (config & 0x20u) != 0;
    const bool leave_at_end = (config & 0x40u) != 0;

    fake_now = start_ms;
    const std::unique_ptr<ravo::MarkerAdapter> adapter =
        ravo::make_adapter(limited   ? ravo::AdapterKind::Limited
                           : walking ? ravo::AdapterKind::WalkingMarker
                                     : ravo::AdapterKind::Marker);
    if ((config & 0x80u) != 0) adapter->set_drive_speed(7.5f);
    adapter->set_time(fake_now);
    adapter->start();
    ravo::test::FakeEndpoint endpoint;
    ravo::test::FakeConnection connection;

    const std::uint64_t offer = ravo::capability_offer(login, shared_world, vehicles);
    bool failed = false;
    {
        ravo::ClientSession session(*adapter, endpoint, connection, start_ms, offer, 200,
                                    "headless");
        session.on_message = [](const ravo::Message& message, std::uint64_t) {
            check(message.type == ravo::message_type_id(ravo::MessageType::Result) ||
                  message.type == ravo::message_type_id(ravo::MessageType::Notice));
        };
        session.on_reject = [](std::uint64_t, const std::string&) {};
        std::uint64_t last_report = 0;

        try {
            if (prelude != 3) {
                const ravo::Message welcome = welcome_for(session.hello().capabilities);
                connection.deliver(ravo::encode_record(welcome));
                if (prelude >= 1) {
                    ravo::Message end = session_record(ravo::MessageType::BaselineEnd);
                    end.tick = 100;
                    connection.deliver(ravo::encode_record(end));
                }
                if (prelude >= 2) {
                    connection.deliver(
                        ravo::encode_record(session_record(ravo::MessageType::SessionActive)));
                }
                fake_now += 1;
                adapter->set_time(fake_now);
                session.tick(fake_now);
                constexpr ravo::SessionState after_prelude[] = {
                    ravo::SessionState::AwaitingBaseline, ravo::SessionState::AwaitingActivation,
                    ravo::SessionState::Active};
                check(session.state() == after_prelude[prelude]);
            }

            std::size_t at = 1;
            while (at < size) {
                const unsigned op = data[at++];
                if ((op & 1u) != 0) {
                    if (size - at < 2) break;
                    const std::size_t length = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
                    at += 2;
                    const std::size_t take = std::min(length, size - at);
                    if (take > 0) {
                        connection.deliver(
                            std::string(reinterpret_cast<const char*>(data) + at, take));
                    }
                    at += take;
                }
                if ((op & 4u) != 0 && !limited) {
                    if (adapter->world() != 0) {
                        adapter->unload_world();
                    } else {
                        adapter->reload_world();
                    }
                }
                fake_now += std::uint64_t{op >> 3} * 8;
                turn(session, *adapter, (op & 2u) != 0, last_report);
                connection.flush();
            }
            if (leave_at_end && session.welcome().session != 0) {
                connection.close();
                // Leaving on the test clock, a bounded number of 1 ms turns.
                session.begin_leave(fake_now);
                for (int turn = 0; turn < 6000; ++turn) {
                    fake_now += 1;
                    if (session.leave_step(fake_now) == ravo::LeaveProgress::Closed) break;
                }
            }
        } catch (const ravo::ProtocolError&) {
            failed = true;
        } catch (const std::runtime_error&) {
            failed = true;
        }
        // Every record the session queued encodes a message the server can read.
        for (const std::string& sent : connection.sent()) {
            (void)ravo::decode_record(sent);
        }
        session.release_stores();
        // Releasing the stores leaves no marker and no vehicle behind.
        check(adapter->markers().empty());
        check(adapter->vehicles().empty());
        check(adapter->listener() == nullptr);
    }
    (void)failed;
    adapter->stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    run(data, size);
    return 0;
}
