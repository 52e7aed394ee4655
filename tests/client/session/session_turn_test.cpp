// The one session turn over a scripted connection on simulated time: what
// it tells an observer, and that a sink that goes nowhere changes nothing
// on the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/session/capability.hpp"
#include "client/session/client_session.hpp"
#include "client/session/event_sink.hpp"
#include "client/session/session_turn.hpp"
#include "client/world/marker_adapter.hpp"
#include "shared/platform/clock.hpp"
#include "shared/protocol/message/message.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/fake_connection.hpp"

namespace ravo {
namespace {

constexpr std::uint64_t start_ms = 1000;
constexpr std::uint64_t session_id = 77;
constexpr std::uint64_t ping_base = 0x1000000000000ULL;

// The rig's simulated time, also the adapter's and the result handler's
// clock, so that every run of a session sends the same bytes.
std::uint64_t simulated_now = start_ms;
std::uint64_t simulated_clock() {
    return simulated_now;
}

Message record_of(MessageType type) {
    Message message;
    message.type = message_type_id(type);
    message.session = session_id;
    return message;
}

Message result_of(std::uint64_t request, std::uint64_t failure, std::string text) {
    Message result = record_of(MessageType::Result);
    result.request = request;
    result.failure = failure;
    result.text = std::move(text);
    return result;
}

// Every hook call as a line.
class Recorder final : public SessionObserver {
public:
    void joined(const ActiveEvent&) override { calls.push_back("joined"); }
    void request_sent(MessageType type, std::string_view text, std::uint64_t request,
                      std::uint64_t now) override {
        calls.push_back(std::string(type == MessageType::Login ? "login " : "command ") +
                        std::to_string(request) + " " + std::string(text) + " at " +
                        std::to_string(now - start_ms));
    }
    void result_arrived(const Message& result, std::uint64_t) override {
        calls.push_back("result " + std::to_string(result.request) +
                        (result.failure == 0 ? " ok" : " failed"));
    }
    void ping_sent(std::uint64_t request) override { pings_sent.push_back(request); }
    void rtt_measured(double, std::uint64_t request) override {
        calls.push_back("rtt");
        pings_measured.push_back(request);
    }

    std::vector<std::string> calls;
    std::vector<std::uint64_t> pings_sent;
    std::vector<std::uint64_t> pings_measured;
};

// One session with a login and a script, driven turn by turn on simulated
// time; the peer answers every request as `answer` says.
class TurnRig {
public:
    TurnRig(EventSink& events, SessionObserver* observer) {
        simulated_now = start_ms;
        set_clock_for_testing(simulated_clock);
        adapter_.set_drive_speed(30.0f);
        adapter_.set_time(start_ms);
        adapter_.start();
        // Gameplay, the shared world frame and vehicles.
        session_ = std::make_unique<ClientSession>(adapter_, endpoint_, connection_, start_ms,
                                                   capability_offer(true, true, true),
                                                   default_render_delay_ms, "headless");
        TurnSettings settings;
        settings.login = "nobody";
        settings.commands = &commands_;
        settings.duration_ms = 300;
        turn_ = std::make_unique<SessionTurn>(std::move(settings), adapter_, connection_,
                                              *session_, events, observer);
    }
    ~TurnRig() {
        turn_.reset();
        session_.reset();
        adapter_.stop();
        set_clock_for_testing(nullptr);
    }
    TurnRig(const TurnRig&) = delete;
    TurnRig& operator=(const TurnRig&) = delete;

    // Runs turns every 10 ms until the session ends (at most 200); the peer
    // joins the session at once, refuses the login and answers the rest.
    void run() {
        Message welcome = record_of(MessageType::Welcome);
        welcome.protocol = 1;
        welcome.revision = 2;
        welcome.entity = 9;
        welcome.player = 5;
        welcome.tick_rate = 20;
        welcome.world_frame = 4242;
        welcome.frame_epoch = 17;
        welcome.world_epoch = 17;
        // World readiness is not granted: the session is active at once.
        welcome.capabilities =
            session_->hello().capabilities & ~capability_bit(Capability::WorldReadiness);
        connection_.deliver(encode_record(welcome));
        connection_.deliver(encode_record(entity(MessageType::EntityEnter, remote_entity, 1)));
        connection_.deliver(encode_record(entity(MessageType::EntityEnter, vehicle_entity, 1)));
        Message end = record_of(MessageType::BaselineEnd);
        end.tick = 1;
        connection_.deliver(encode_record(end));
        connection_.deliver(encode_record(record_of(MessageType::SessionActive)));
        std::size_t answered = 0;
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t now = start_ms + 10 * static_cast<std::uint64_t>(i);
            simulated_now = now;
            if (turn_->turn(now, false)) {
                return;
            }
            // The turn gave the adapter its time.
            EXPECT_EQ(adapter_.time(), now);
            if (i % 5 == 0) {
                const std::uint64_t tick = 2 + static_cast<std::uint64_t>(i / 5);
                connection_.deliver(
                    encode_record(entity(MessageType::EntityUpdate, remote_entity, tick)));
                connection_.deliver(
                    encode_record(entity(MessageType::EntityUpdate, vehicle_entity, tick)));
            }
            const auto& sent = connection_.sent();
            for (; answered < sent.size(); ++answered) {
                const Message request = decode_record(sent[answered]);
                if (request.type == message_type_id(MessageType::Login)) {
                    connection_.deliver(encode_record(result_of(0, 1, "unknown account")));
                } else if (request.type == message_type_id(MessageType::Command)) {
                    connection_.deliver(encode_record(
                        result_of(request.request, request.request > ping_base ? 0 : 2,
                                  "unknown command")));
                }
            }
        }
        FAIL() << "the session did not end";
    }

    const std::vector<std::string>& sent() const { return connection_.sent(); }
    // Whether a ClientState of the vehicle went out.
    bool drove() const {
        for (const std::string& record : connection_.sent()) {
            const Message message = decode_record(record);
            if (message.type == message_type_id(MessageType::ClientState) &&
                message.entity == vehicle_entity) {
                return true;
            }
        }
        return false;
    }

    static constexpr std::uint64_t remote_entity = 50;
    static constexpr std::uint64_t vehicle_entity = 60;

private:
    // A remote player, or the vehicle handed to this session, at `tick`.
    static Message entity(MessageType type, std::uint64_t id, std::uint64_t tick) {
        Message message = record_of(type);
        message.entity = id;
        message.generation = 1;
        message.tick = tick;
        message.world_frame = 4242;
        message.frame_epoch = 17;
        message.pose = Pose{1.0f + static_cast<float>(tick), 2.0f, 90.0f, 0.25f};
        if (id == vehicle_entity) {
            message.has_vehicle_transform = true;
            message.vehicle_transform = VehicleState{10.0f, 20.0f, 45.0f, 1.5f, 0.0f, 0.0f,
                                                     3.0f, 4.0f, 0.0f, 0.0f};
            message.vehicle_control = 77;
            if (type == MessageType::EntityEnter) {
                message.vehicle_model_key = 0xABC;
                message.vehicle_spawn_generation = 7;
            }
        } else {
            message.player_tag = "bob";
            message.player = 12;
        }
        return message;
    }

    std::vector<std::string> commands_ = {"who", "pause 50", "frobnicate now"};
    MarkerAdapter adapter_{false, false, false};
    test::FakeEndpoint endpoint_;
    test::FakeConnection connection_;
    std::unique_ptr<ClientSession> session_;
    std::unique_ptr<SessionTurn> turn_;
};

TEST(SessionTurnTest, TheObserverLearnsEveryRequestAndItsResultInOrder) {
    EventSink nowhere;
    Recorder recorder;
    TurnRig rig(nowhere, &recorder);
    rig.run();
    // The ping's reply is measured, not a result; the vehicle handed over is
    // reported before the script goes on, with no event written; a refused
    // login does not stop the script (the turn does what ravo-client does).
    const std::vector<std::string> expected = {"joined",
                                               "login 0 nobody at 0",
                                               "result 0 failed",
                                               "command 1 vehicle-model 60 0x0000000000000ABC at 10",
                                               "result 1 failed",
                                               "command 2 who at 20",
                                               "result 2 failed",
                                               "command 3 frobnicate now at 80",
                                               "result 3 failed"};
    std::vector<std::string> calls = recorder.calls;
    const auto pings = std::count(calls.begin(), calls.end(), "rtt");
    calls.erase(std::remove(calls.begin(), calls.end(), "rtt"), calls.end());
    EXPECT_EQ(calls, expected);
    EXPECT_GE(pings, 1);
    // Every measured reply names a ping the observer was told of, once.
    ASSERT_EQ(recorder.pings_measured.size(), static_cast<std::size_t>(pings));
    for (std::size_t i = 0; i < recorder.pings_measured.size(); ++i) {
        EXPECT_EQ(std::count(recorder.pings_sent.begin(), recorder.pings_sent.end(),
                             recorder.pings_measured[i]),
                  1);
        EXPECT_EQ(std::count(recorder.pings_measured.begin(), recorder.pings_measured.end(),
                             recorder.pings_measured[i]),
                  1);
    }
}

// The same session, with a remote player and a vehicle handed over, written
// to a stream and to nowhere: record for record, byte for byte, the same on
// the wire.
TEST(SessionTurnTest, ASinkThatGoesNowhereSendsTheSameRecords) {
    StringOutput text;
    EventSink written(text);
    TurnRig shown(written, nullptr);
    shown.run();
    EventSink nowhere;
    TurnRig quiet(nowhere, nullptr);
    quiet.run();
    ASSERT_EQ(quiet.sent().size(), shown.sent().size());
    for (std::size_t i = 0; i < quiet.sent().size(); ++i) {
        EXPECT_EQ(quiet.sent()[i], shown.sent()[i])
            << "record " << i << " of type " << decode_record(shown.sent()[i]).type;
    }
    // The vehicle handed over is driven either way.
    EXPECT_TRUE(quiet.drove());
    EXPECT_NE(
        text.text().find(R"({"event":"login","request":0,"ok":false,"text":"unknown account"})"),
        std::string::npos)
        << text.text();
}

} // namespace
} // namespace ravo
