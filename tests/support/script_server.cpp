/*
 * Plays the server's side of a game session from a fixed script, on one thread that takes
 * connections one at a time. serve() accepts a connection and hands it to serve_connection, which
 * answers records as they arrive and sends timed updates between them, with a Peer holding how far
 * that connection has come. The expected order is Hello, Join, BaselineAck; the timed part starts
 * only with the last. The test's thread shares the received records and the first failure with the
 * server's thread under mutex_, and the stop flag and connection count as atomics.
 */
#include "tests/support/script_server.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "shared/protocol/record.hpp"
#include "shared/protocol/message/version.hpp"
#include "tests/support/loopback.hpp"

namespace ravo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t capability_frame = 0x4;  // SharedWorldFrame
constexpr std::uint64_t capability_tags = 0x8;   // PlayerTags
constexpr std::uint64_t capability_vehicles = 0x40;
constexpr std::uint64_t tick_rate = 20;
constexpr std::uint64_t first_tick = 100;
// A connection is given up after this long, so the thread always ends.
constexpr std::chrono::seconds connection_limit{60};

Message make(MessageType type, std::uint64_t session) {
    Message message;
    message.type = message_type_id(type);
    message.session = session;
    return message;
}

bool is(const Message& message, MessageType type) {
    return message.type == message_type_id(type);
}

// What one connection has negotiated and where its script stands.
struct Peer {
    std::uint64_t session = 0;
    // Default-constructed until a Hello is welcomed, so the capability tests below then find
    // nothing granted.
    Message welcome;
    bool active = false;
    // Both jump_after and vehicle_control_after are measured from here.
    Clock::time_point active_at{};
    Clock::time_point next_update{};
    std::uint64_t tick = first_tick;
    bool jump_sent = false;
    // Set once the client has been given a control token, or is about to be in the update being
    // built.
    bool vehicle_handed = false;
    bool left = false;
};

Message remote_record(MessageType type, const Peer& peer) {
    Message message = make(type, peer.session);
    message.entity = ScriptServer::remote_entity;
    message.generation = 1;
    message.tick = peer.tick;
    // The remote player moves half a unit in x per tick: the enter at tick 100 has x 1.0, and an
    // update at tick 103 has step 3 and x 2.5.
    const float step = static_cast<float>(peer.tick - first_tick);
    message.pose = Pose{1.0f + 0.5f * step, 2.0f, 90.0f, 0.25f};
    message.world_frame = peer.welcome.world_frame;
    message.frame_epoch = peer.welcome.frame_epoch;
    if ((peer.welcome.capabilities & capability_tags) != 0) {
        message.player_tag = ScriptServer::remote_tag;
        message.player = ScriptServer::remote_player;
    }
    return message;
}

// The vehicle stands still: its pose and transform are the same in each record, and only the tick
// and control vary between updates. A control of 0 means that the client does not hold the
// vehicle.
Message vehicle_record(MessageType type, const Peer& peer, std::uint64_t control) {
    Message message = make(type, peer.session);
    message.entity = ScriptServer::vehicle_entity;
    message.generation = 1;
    message.tick = peer.tick;
    message.pose = Pose{10.0f, 20.0f, 45.0f, 1.5f};
    message.world_frame = peer.welcome.world_frame;
    message.frame_epoch = peer.welcome.frame_epoch;
    message.has_vehicle_transform = true;
    message.vehicle_transform = VehicleState{10.0f, 20.0f, 45.0f, 1.5f, 2.0f, -3.0f,
                                             3.0f, 4.0f, 0.0f, 0.0f};
    message.vehicle_model_key = ScriptServer::vehicle_model;
    message.vehicle_spawn_generation = 7;
    message.vehicle_control = control;
    if (type != MessageType::EntityEnter) {
        // Identity goes only with the enter.
        message.vehicle_model_key = 0;
        message.vehicle_spawn_generation = 0;
    }
    return message;
}

} // namespace

ScriptServer::ScriptServer(ScriptServerOptions options) : options_(std::move(options)) {
    LoopbackServer server = listen_loopback(options_.transport);
    endpoint_ = std::move(server.endpoint);
    port_ = server.port;
    // The thread starts last, because serve() uses endpoint_ at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptServer::~ScriptServer() {
    // The order matters: the flag ends both serving loops, the join waits until the thread no
    // longer uses endpoint_, and only then is the endpoint shut down.
    stopping_ = true;
    thread_.join();
    endpoint_->shutdown();
}

std::vector<ReceivedRecord> ScriptServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ReceivedRecord> ScriptServer::received(MessageType type) const {
    std::vector<ReceivedRecord> out;
    // received() returns a copy made under the lock, so moving entries out of it leaves received_
    // untouched and no lock is held here.
    for (ReceivedRecord& entry : received()) {
        if (is(entry.message, type)) out.push_back(std::move(entry));
    }
    return out;
}

std::string ScriptServer::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void ScriptServer::record(std::size_t index, const Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(ReceivedRecord{Clock::now(), index, message});
}

void ScriptServer::fail(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first failure is kept, since later ones may only follow from it.
    if (failure_.empty()) failure_ = text;
}

void ScriptServer::serve() {
    while (!stopping_) {
        endpoint_->poll();
        std::unique_ptr<net::Connection> connection = endpoint_->accept();
        if (!connection) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Counted before serving, so the first connection has index 1 and session 101.
        const std::size_t index = ++connections_;
        try {
            serve_connection(*connection, index);
        } catch (const std::exception& error) {
            // An exception ends only its own connection: it is noted, the connection is destroyed
            // at the end of this pass, and the loop accepts the next one.
            fail(error.what());
        }
    }
}

void ScriptServer::serve_connection(net::Connection& connection, std::size_t index) {
    Peer peer;
    peer.session = session_base + index;
    const auto give_up = Clock::now() + connection_limit;
    while (!stopping_ && !connection.closed() && Clock::now() < give_up) {
        endpoint_->poll();
        for (const std::string& payload : connection.receive()) {
            // Decoding comes before recording, so a payload that makes it throw shows up in
            // failure() and not in received().
            const Message message = decode_record(payload);
            record(index, message);
            // The reject option wins over send_welcome. The connection stays open after the Reject
            // until the client closes it, it sends a Leave that closes it, or the time limit
            // passes.
            if (is(message, MessageType::Hello) && options_.reject) {
                Message reject = make(MessageType::Reject, 0);
                reject.reason = options_.reject_reason;
                reject.compatibility = options_.reject_detail;
                connection.send(encode_record(reject));
            } else if (is(message, MessageType::Hello) && options_.send_welcome) {
                Message welcome = make(MessageType::Welcome, peer.session);
                welcome.protocol = protocol_id;
                // The lower of the two revisions is used, so a client newer than this protocol
                // code is answered with highest_revision.
                welcome.revision = std::min(message.revision, highest_revision);
                welcome.player = own_player;
                welcome.entity = own_entity;
                welcome.control = 3;
                welcome.tick_rate = tick_rate;
                welcome.capabilities = message.capabilities;
                welcome.echo = message.echo;
                if ((message.capabilities & capability_frame) != 0) {
                    welcome.world_frame = world_frame;
                    welcome.frame_epoch = frame_epoch;
                    welcome.world_epoch = frame_epoch;
                }
                // Kept because the later records take their capabilities and frame fields from
                // what was granted here.
                peer.welcome = welcome;
                connection.send(encode_record(welcome));
            } else if (is(message, MessageType::Join)) {
                // The baseline goes out as the remote player, then the vehicle if granted, then
                // the end mark, all at tick 100.
                connection.send(encode_record(remote_record(MessageType::EntityEnter, peer)));
                if ((peer.welcome.capabilities & capability_vehicles) != 0) {
                    connection.send(encode_record(vehicle_record(
                        MessageType::EntityEnter, peer, options_.vehicle_control_at_enter)));
                    peer.vehicle_handed = options_.vehicle_control_at_enter != 0;
                }
                Message end = make(MessageType::BaselineEnd, peer.session);
                end.tick = peer.tick;
                connection.send(encode_record(end));
            } else if (is(message, MessageType::BaselineAck)) {
                connection.send(encode_record(make(MessageType::SessionActive, peer.session)));
                peer.active = true;
                peer.active_at = Clock::now();
                // Due at once: the first update goes out in this same pass, at tick 101.
                peer.next_update = peer.active_at;
            } else if (is(message, MessageType::Login)) {
                Message result = make(MessageType::Result, peer.session);
                result.request = 0;
                result.text = options_.refuse_login ? options_.refusal_text : "welcome";
                result.failure = options_.refuse_login ? 1 : 0;
                connection.send(encode_record(result));
            } else if (is(message, MessageType::Command)) {
                // Strictly above the base: the id 2^48 itself still counts as an ordinary command.
                const bool ping = message.request > ping_id_base;
                if (ping ? options_.answer_pings : options_.answer_commands) {
                    Message result = make(MessageType::Result, peer.session);
                    result.request = message.request;
                    result.text = ping ? options_.ping_reply_text : "done";
                    connection.send(encode_record(result));
                }
            } else if (is(message, MessageType::Leave)) {
                peer.left = true;
            }
        }
        const auto now = Clock::now();
        const bool vehicles = (peer.welcome.capabilities & capability_vehicles) != 0;
        if (peer.active && !peer.left && now >= peer.next_update) {
            ++peer.tick;
            connection.send(encode_record(remote_record(MessageType::EntityUpdate, peer)));
            // The handover waits for an update that is due. With 250 ms here and updates every 100
            // ms, the token first goes out about 300 ms after activation.
            if (vehicles && !peer.vehicle_handed && options_.vehicle_control_after.count() > 0 &&
                now >= peer.active_at + options_.vehicle_control_after) {
                peer.vehicle_handed = true;
            }
            // Before a planned handover the vehicle is updated with control 0. With neither
            // vehicle option set, it appears in the baseline and gets no updates.
            if (vehicles && (peer.vehicle_handed || options_.vehicle_control_after.count() > 0)) {
                connection.send(encode_record(vehicle_record(
                    MessageType::EntityUpdate, peer,
                    !peer.vehicle_handed                        ? 0
                    : options_.vehicle_control_at_enter != 0 ? options_.vehicle_control_at_enter
                                                             : vehicle_token)));
            }
            // Counted from now and not from the missed due time, so a delayed pass is not followed
            // by a burst of updates.
            peer.next_update = now + options_.update_interval;
        }
        // Tested apart from the update, so both can go out in one pass. The jump takes a tick of
        // its own: after an update at tick 105 it carries tick 106, in its jump field too.
        if (peer.active && !peer.left && !peer.jump_sent && options_.jump_after.count() > 0 &&
            now >= peer.active_at + options_.jump_after) {
            peer.jump_sent = true;
            ++peer.tick;
            Message jump = remote_record(MessageType::EntityUpdate, peer);
            jump.jump = peer.tick;
            connection.send(encode_record(jump));
        }
        // Flushing comes before the leave test, so answers sent in the same pass as the Leave are
        // flushed too.
        connection.flush();
        // Without close_on_leave the loop goes on recording what arrives, but sends no more
        // updates or jumps.
        if (peer.left && options_.close_on_leave) {
            return;  // the caller destroys the connection, which closes it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace ravo::test
