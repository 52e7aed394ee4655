// Every entity record a viewer of ravo-server gets is written for its own
// grant: a crowd of raw viewers with different grants (with and without the
// shared world frame, player tags, jumps, vehicles), some reading through a
// tiny receive buffer and stalling so that their queues back up across
// ticks and their frames go out in pieces, half of them acknowledging their
// baseline as late as over a slow link (so that they are sent ticks before
// they join), joining and leaving all the time (Leave, close or reset),
// moving, jumping and taking and driving vehicles, with the server on one
// thread, on I/O threads, and with a TLS identity (connections that must
// first be told from TLS ones). Each viewer checks every record as the
// client does (its session, its world frame or none, only negotiated
// extensions), that it is written the one way the codec writes it, that an
// update is for an entity it knows at a tick later than the last it had of
// it, and that viewers of one grant got the same bytes for one entity at
// one tick.
//
// For hunting a rare fault in a loop, RAVO_VIEW_BYTES_MS lengthens each run
// (default 2500 ms, at most 600000) and RAVO_VIEW_BYTES_CROWD sets the
// viewers at once (default 36, at most 400); RAVO_VIEW_BYTES_DROPS prints
// the server's "dropped" lines.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shared/protocol/message/capability.hpp"
#include "shared/protocol/message/message_kind.hpp"
#include "shared/protocol/record.hpp"
#include "tests/support/hello.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/test_certs.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";

// Each constant is a mask with one capability's bit, so grants are built with | and parts of them
// picked with &, as offers[] and the key in check_update() do.
constexpr std::uint64_t swf = capability_bit(Capability::SharedWorldFrame);
constexpr std::uint64_t tags = capability_bit(Capability::PlayerTags);
constexpr std::uint64_t jumps = capability_bit(Capability::Jumps);
constexpr std::uint64_t vehicles = capability_bit(Capability::Vehicles);
constexpr std::uint64_t gameplay = capability_bit(Capability::Gameplay);
constexpr std::uint64_t readiness = capability_bit(Capability::WorldReadiness);
constexpr std::uint64_t marker = capability_bit(Capability::Marker);

// The grants the crowd is made of, one after another.
const std::uint64_t offers[] = {
    marker | swf,
    marker,
    marker | swf | tags,
    marker | tags | jumps,
    marker | swf | tags | jumps | readiness,
    marker | swf | vehicles,
    marker | gameplay | swf | tags | jumps | vehicles,
    marker | gameplay | tags | vehicles,
    marker | gameplay | swf | tags | readiness | vehicles,
};

constexpr int default_crowd = 36;    // viewers at once
constexpr int accounts = 400;        // hunt-0000 ... for the logins
// Shared::fail() stops keeping messages at this many, so a fault that shows in each record of a
// run does not bury the first reports of it.
constexpr std::size_t most_failures = 20;

// A number from the environment, within 1 and `most`, or `otherwise`.
long from_environment(const char* name, long otherwise, long most) {
    // Text that is no number makes strtol return 0 and so gives `otherwise`, as do zero and
    // negative values. Larger values are cut down: with a `most` of 600000, "900000" gives 600000.
    if (const char* text = std::getenv(name)) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0) return std::min(value, most);
    }
    return otherwise;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0xe9 would otherwise be negative
        // and index before the table. As unsigned it gives 14 and 9, written "e9".
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The bytes of one update that every viewer of a grant gets alike, by tick,
// entity and the grant bits that shape the record.
using UpdateKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// What the viewers of one run have in common. hunt() turns them one after another on a single
// thread, so nothing here is locked. The seed is fixed, but which viewer draws which number
// depends on timing, so two runs need not be alike.
struct Shared {
    std::mt19937 random{20261219};
    // Holds the bytes the first viewer got for each key; later viewers with the same key are
    // compared with them. Nothing is erased during a run, so a viewer that reads late is still
    // compared.
    std::map<UpdateKey, std::string> updates;
    std::vector<std::string> failures;
    std::uint64_t records = 0;
    std::uint64_t updates_checked = 0;
    std::uint64_t compared = 0;
    // Counts logins over all viewers. It is taken modulo `accounts`, so the 401st login uses
    // hunt-0000 again.
    int next_account = 0;

    void fail(std::string what) {
        if (failures.size() < most_failures) failures.push_back(std::move(what));
    }
};

// What a viewer last heard of an entity it has in view. The generation tells a later entity with
// the same number from this one, and the tick must grow with each update.
struct Known {
    std::uint64_t generation = 0;
    std::uint64_t tick = 0;
};

// One raw client, driven by turn() without blocking. The constructor sends the hello; after that
// the records it reads move it on: Welcome is answered with Join, BaselineEnd with an
// acknowledgement that may be held back, and SessionActive starts act(), which moves, drives and
// sends commands. When its time is up, leave() ends it, and hunt() destroys it once turn() returns
// false.
class Viewer {
public:
    Viewer(int port, std::uint64_t offer, int receive_buffer, std::uint64_t now_ms, Shared& shared)
        : peer_(test::RawPeer::connect(port, receive_buffer)), offer_(offer), slow_(receive_buffer != 0),
          shared_(shared) {
        // A life of 300 to 2000 ms is short against the default run of 2500 ms, so places in the
        // crowd are freed and filled again all the time.
        std::uniform_int_distribution<int> life(300, 2000);
        end_ms_ = now_ms + static_cast<std::uint64_t>(life(shared_.random));
        send(test::make_hello(offer_));
    }

    // One turn; false once the viewer is done (closed by either side).
    bool turn(std::uint64_t now) {
        if (done_) return false;
        // stall_switch_ms_ starts at 0, so a slow viewer's first turn already stalls it, before it
        // has read its Welcome. From then on it changes between stalling and reading after 20 to
        // 700 ms each.
        if (slow_ && now >= stall_switch_ms_) {
            std::uniform_int_distribution<int> span(20, 700);
            stalled_ = !stalled_;
            stall_switch_ms_ = now + static_cast<std::uint64_t>(span(shared_.random));
        }
        // A leaving viewer reads even if it is stalled, because the server's close is only noticed
        // by recv() and would otherwise be missed until the deadline.
        if (!stalled_ || leaving_) {
            if (!take(now)) {
                done_ = true;
                return false;
            }
        }
        // This comes after the reading, so an acknowledgement without delay goes out in the same
        // turn that read the BaselineEnd. A viewer that is already leaving sends none.
        if (ack_due_ && now >= ack_due_ms_ && !leaving_) {
            ack_due_ = false;
            Message ack;
            ack.type = message_type_id(MessageType::BaselineAck);
            ack.session = session_;
            ack.tick = ack_tick_;
            send(ack);
        }
        if (active_ && !leaving_) act(now);
        if (!leaving_ && now >= end_ms_) leave(now);
        if (leaving_ && now >= leave_deadline_ms_) {
            done_ = true;  // the server's close is the server's business here
            return false;
        }
        return !done_;
    }

    std::string describe() const {
        return "viewer session " + std::to_string(session_) + " offered " + std::to_string(offer_) +
               " granted " + std::to_string(granted_) + (slow_ ? " (slow)" : "");
    }

private:
    // A failed write ends the viewer but is not recorded as a failure, since the server may drop a
    // slow reader at any time. Callers need not check: turn() sees done_ at its end or at its next
    // call.
    void send(const Message& message) {
        try {
            peer_.send_bytes(test::raw_frame(encode_record(message)));
        } catch (const std::runtime_error&) {
            done_ = true;  // dropped by the server meanwhile
        }
    }

    bool take(std::uint64_t now) {
        char chunk[16384];
        // At most 64 chunks of 16 KiB, 1 MiB in all, are read in a turn, so one busy connection
        // cannot keep the other viewers from theirs.
        for (int i = 0; i < 64; ++i) {
            const ssize_t n = ::recv(peer_.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            // The server closed the connection. Whole frames that came before the close are still
            // checked, then the viewer ends; a last incomplete frame is ignored.
            if (n == 0) {
                cut(now);
                return false;
            }
            // Nothing to read right now and a read error are treated alike: reading stops for this
            // turn, and what has been buffered is still cut into records.
            if (n < 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            if (slow_) break;  // a few bytes a turn
        }
        return cut(now);
    }

    // Splits the buffer into frames, each a four-byte length with the lowest byte first and then
    // the record. The bytes 2c 01 00 00 are read from the last to the first and give 1 * 256 + 44
    // = 300. An incomplete frame stays in the buffer for the next turn.
    bool cut(std::uint64_t now) {
        std::size_t at = 0;
        while (buffer_.size() - at >= 4) {
            std::size_t length = 0;
            for (int b = 3; b >= 0; --b) {
                length = length << 8 | static_cast<unsigned char>(buffer_[at + static_cast<std::size_t>(b)]);
            }
            // Tested before waiting for the body, because after a wrong length no later frame
            // boundary can be found. Returning false therefore ends the viewer.
            if (length == 0 || length > 65536) {
                shared_.fail(describe() + ": frame length " + std::to_string(length));
                return false;
            }
            if (buffer_.size() - at < 4 + length) break;
            check(std::string_view(buffer_).substr(at + 4, length), now);
            at += 4 + length;
        }
        // Erased once, after the loop, since the views handed to check() point into buffer_.
        // Nothing that check() calls may change the buffer.
        buffer_.erase(0, at);
        return true;
    }

    void check(std::string_view record, std::uint64_t now) {
        ++shared_.records;
        Message m;
        try {
            decode_record(record, m);
        } catch (const std::exception& error) {
            shared_.fail(describe() + ": " + error.what() + " in " + hex(record));
            return;
        }
        // Decoding alone would accept a record written in some other way that means the same.
        // Encoding the message again and comparing shows that; the failure is noted and the record
        // is still checked further.
        if (encode_record(m) != record) {
            shared_.fail(describe() + ": not the codec's bytes: " + hex(record));
        }
        const auto type = static_cast<MessageType>(m.type);
        // Looked at before the session, because a refusal can come before any Welcome. It ends the
        // viewer without counting as a failure.
        if (type == MessageType::Reject) {
            done_ = true;
            return;
        }
        // A session of 0 means that no Welcome has come yet. Once one is accepted, a second
        // Welcome fails too, through the default case below.
        if (session_ == 0) {
            if (type != MessageType::Welcome) {
                shared_.fail(describe() + ": first record of type " + std::to_string(m.type));
                return;
            }
            accept_welcome(m);
            return;
        }
        if (m.session != session_) {
            shared_.fail(describe() + ": record of session " + std::to_string(m.session) + ": " + hex(record));
            return;
        }
        if (is_entity_record(m)) {
            check_entity(m, record);
        }
        switch (type) {
        case MessageType::EntityEnter:
            if (known_.contains(m.entity)) {
                shared_.fail(describe() + ": enter of known entity " + std::to_string(m.entity));
            }
            // Stored even if the entity was known already, so that later updates are judged by the
            // newest enter and one fault does not cause a row of others.
            known_[m.entity] = Known{m.generation, m.tick};
            // Never erased, not even when the entity retires, so act() also asks for vehicles that
            // have gone out of this viewer's sight.
            if (m.has_vehicle_transform) seen_vehicles_.insert(m.entity);
            break;
        case MessageType::EntityUpdate:
            check_update(m, record);
            break;
        case MessageType::EntityRetireA:
        case MessageType::EntityRetireB: {
            const auto found = known_.find(m.entity);
            // A retire must name the generation the viewer has. One for an older generation is a
            // failure and leaves the known entity in place.
            if (found == known_.end() || found->second.generation != m.generation) {
                shared_.fail(describe() + ": retire of unknown entity " + std::to_string(m.entity));
            } else {
                known_.erase(found);
            }
            if (m.entity == driving_) driving_ = 0;
            break;
        }
        case MessageType::BaselineEnd:
            // baseline_ is set when Join is sent and cleared by the first BaselineEnd, so a second
            // one in the same session is reported.
            if (!baseline_) {
                shared_.fail(describe() + ": BaselineEnd outside the baseline");
            }
            baseline_ = false;
            // Every other viewer answers as late as over a slow link, so
            // that it is sent the ticks' updates while it has not joined.
            ack_due_ = true;
            ack_tick_ = m.tick;
            // The delay is either 0 or 20 to 139 ms, as the second draw adds 0 to 119. At 60 ticks
            // a second the longest spans about eight ticks.
            ack_due_ms_ = now + (shared_.random() % 2 == 0 ? 0 : 20 + shared_.random() % 120);
            break;
        case MessageType::SessionActive:
            active_ = true;
            active_ms_ = now;
            if (has_capability(granted_, Capability::Gameplay)) {
                Message login;
                login.type = message_type_id(MessageType::Login);
                login.session = session_;
                char name[16];
                std::snprintf(name, sizeof name, "hunt-%04d", shared_.next_account++ % accounts);
                login.text = name;
                send(login);
            }
            break;
        case MessageType::Result:
        case MessageType::Notice:
            // Any Result or Notice lets act() send its next command; the request number is not
            // compared, so an answer to the login does so as well.
            awaiting_result_ = false;
            break;
        default:
            shared_.fail(describe() + ": unexpected record type " + std::to_string(m.type));
        }
    }

    void accept_welcome(const Message& welcome) {
        session_ = welcome.session;
        granted_ = welcome.capabilities;
        entity_ = welcome.entity;
        control_ = welcome.control;
        // Without this grant frame_ and epoch_ stay 0, so the one comparison in check_entity()
        // also demands that records name no frame at all.
        if (has_capability(granted_, Capability::SharedWorldFrame)) {
            frame_ = welcome.world_frame;
            epoch_ = welcome.frame_epoch;
            if (frame_ == 0 || epoch_ != welcome.world_epoch) {
                shared_.fail(describe() + ": Welcome without a consistent world frame");
            }
        } else if (welcome.world_frame != 0) {
            shared_.fail(describe() + ": Welcome with a world frame it did not grant");
        }
        Message join;
        join.type = message_type_id(MessageType::Join);
        join.session = session_;
        send(join);
        baseline_ = true;
    }

    // The client's rules: this world frame or none, and only the extensions
    // that were granted.
    void check_entity(const Message& m, std::string_view record) {
        if (m.world_frame != frame_ || m.frame_epoch != epoch_) {
            shared_.fail(describe() + ": snapshot belongs to another world frame (" + std::to_string(m.world_frame) +
                         "/" + std::to_string(m.frame_epoch) + ", granted " + std::to_string(frame_) + "/" +
                         std::to_string(epoch_) + "): " + hex(record));
        }
        if ((m.player != 0 || !m.player_tag.empty()) && !has_capability(granted_, Capability::PlayerTags)) {
            shared_.fail(describe() + ": unnegotiated player tag: " + hex(record));
        }
        if (m.jump != 0 && !has_capability(granted_, Capability::Jumps)) {
            shared_.fail(describe() + ": unnegotiated jump: " + hex(record));
        }
        if ((m.has_vehicle_transform || m.vehicle_control != 0) && !has_capability(granted_, Capability::Vehicles)) {
            shared_.fail(describe() + ": unnegotiated vehicle: " + hex(record));
        }
    }

    void check_update(const Message& m, std::string_view record) {
        ++shared_.updates_checked;
        const auto found = known_.find(m.entity);
        if (found == known_.end() || found->second.generation != m.generation) {
            shared_.fail(describe() + ": update of an entity it does not know: " + hex(record));
            return;
        }
        // The same tick again fails as well: after tick 100 an update at 100 or 99 is reported and
        // 101 passes. The tick of the enter counts as the first.
        if (m.tick <= found->second.tick) {
            shared_.fail(describe() + ": update of entity " + std::to_string(m.entity) + " at tick " +
                         std::to_string(m.tick) + " after tick " + std::to_string(found->second.tick) + ": " +
                         hex(record));
        }
        found->second.tick = m.tick;
        // A nonzero vehicle_control marks this viewer as the driver. The token and pose are kept
        // for the states act() sends, and the record is left out of the comparison because the
        // token is the driver's alone.
        if (m.vehicle_control != 0) {
            driving_ = m.entity;
            token_ = m.vehicle_control;
            pose_ = m.pose;
            return;  // the driver's own record
        }
        // An update of the driven vehicle without a token means that it is no longer this
        // viewer's, so act() stops sending states for it.
        if (m.entity == driving_) driving_ = 0;
        // Only the grant bits that shape these records are kept. Viewers granted marker | swf and
        // marker | swf | vehicles thus share a key and are compared with each other.
        const UpdateKey key{m.tick, m.entity, granted_ & (swf | tags | jumps)};
        // The first 9 bytes are left out and only the rest has to match. substr() throws if a
        // record is shorter than that.
        const std::string_view tail = record.substr(9);
        // Only the first viewer with this key stores its bytes, as a copy, since the record itself
        // is gone once cut() erases the buffer. For later ones try_emplace() changes nothing and
        // gives back the stored entry.
        const auto [kept, added] = shared_.updates.try_emplace(key, tail);
        if (!added) {
            ++shared_.compared;
            if (kept->second != tail) {
                shared_.fail(describe() + ": update of entity " + std::to_string(m.entity) + " at tick " +
                             std::to_string(m.tick) + " differs from another viewer's of the same grant: " +
                             hex(record) + " against " + hex(kept->second));
            }
        }
    }

    void act(std::uint64_t now) {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        if (now >= next_state_ms_) {
            next_state_ms_ = now + 50;
            Message state;
            state.type = message_type_id(MessageType::ClientState);
            state.session = session_;
            state.entity = entity_;
            state.control = control_;
            // The viewer's own states and those of its vehicle draw from one counter, so no number
            // is used twice in a session.
            state.sequence = ++sequence_;
            state.client_time_ms = now - active_ms_;
            state.input.move_x = unit(shared_.random);
            state.input.move_y = unit(shared_.random);
            state.input.heading = 180.0f * unit(shared_.random);
            state.world_frame = frame_;
            state.frame_epoch = epoch_;
            // unit() is spread evenly over -1 to 1, so a value above 0.8 comes about one time in
            // ten.
            if (has_capability(granted_, Capability::Jumps) && unit(shared_.random) > 0.8f) state.jump = 1;
            send(state);
            if (driving_ != 0) {
                Message drive;
                drive.type = message_type_id(MessageType::ClientState);
                drive.session = session_;
                drive.entity = driving_;
                drive.control = token_;
                drive.sequence = ++sequence_;
                drive.client_time_ms = now - active_ms_;
                drive.world_frame = frame_;
                drive.frame_epoch = epoch_;
                drive.has_vehicle_transform = true;
                // About 15 in 100 vehicle states leap 100 units along x: from x = 50 to 150,
                // instead of somewhere between 49 and 51. `relocated` is drawn separately, so
                // leaps are sent both with and without it.
                const bool jump_far = unit(shared_.random) > 0.7f;
                drive.vehicle_transform.x = pose_.x + (jump_far ? 100.0f : unit(shared_.random));
                drive.vehicle_transform.y = pose_.y + unit(shared_.random);
                drive.vehicle_transform.heading = pose_.heading;
                drive.vehicle_transform.vx = unit(shared_.random);
                drive.relocated = unit(shared_.random) > 0.8f ? 1 : 0;
                send(drive);
            }
        }
        const bool plays = has_capability(granted_, Capability::Gameplay) &&
                           has_capability(granted_, Capability::Vehicles);
        // One command is open at a time. The test for an empty set also guards the modulo below
        // against dividing by zero.
        if (plays && !awaiting_result_ && now >= next_command_ms_ && !seen_vehicles_.empty()) {
            next_command_ms_ = now + 60;
            Message command;
            command.type = message_type_id(MessageType::Command);
            command.session = session_;
            command.request = ++request_;
            // While driving, about 35 in 100 commands release the vehicle. The others take one
            // picked from all those seen, which may be the one being driven or one that another
            // viewer has.
            if (driving_ != 0 && unit(shared_.random) > 0.3f) {
                command.text = "vehicle-release " + std::to_string(driving_);
            } else {
                auto pick = seen_vehicles_.begin();
                std::advance(pick, static_cast<long>(shared_.random() % seen_vehicles_.size()));
                command.text = "vehicle-take " + std::to_string(*pick);
            }
            awaiting_result_ = true;
            send(command);
        }
    }

    void leave(std::uint64_t now) {
        leaving_ = true;
        leave_deadline_ms_ = now + 1500;
        // Picks one of three ways to go. Only the Leave record keeps the viewer alive, for up to
        // 1500 ms, to read what still comes; the other two end it at once. A viewer that is not
        // active yet closes the connection instead of sending Leave.
        switch (shared_.random() % 3) {
        case 0:
            if (active_) {
                Message goodbye;
                goodbye.type = message_type_id(MessageType::Leave);
                goodbye.session = session_;
                send(goodbye);
                break;
            }
            [[fallthrough]];
        case 1:
            peer_.close();
            done_ = true;
            break;
        default:
            peer_.reset();
            done_ = true;
            break;
        }
    }

    test::RawPeer peer_;
    std::uint64_t offer_;
    bool slow_;
    // Belongs to hunt(), which declares it before the viewers so that it outlives them.
    Shared& shared_;
    std::string buffer_;
    std::uint64_t end_ms_ = 0;
    std::uint64_t stall_switch_ms_ = 0;
    bool stalled_ = false;
    bool leaving_ = false;
    std::uint64_t leave_deadline_ms_ = 0;
    bool done_ = false;

    std::uint64_t session_ = 0;
    std::uint64_t granted_ = 0;
    std::uint64_t entity_ = 0;
    std::uint64_t control_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t epoch_ = 0;
    bool baseline_ = false;
    bool ack_due_ = false;          // the BaselineEnd of ack_tick_ is answered at ack_due_ms_
    std::uint64_t ack_tick_ = 0;
    std::uint64_t ack_due_ms_ = 0;
    bool active_ = false;
    std::uint64_t active_ms_ = 0;
    std::map<std::uint64_t, Known> known_;
    std::set<std::uint64_t> seen_vehicles_;

    std::uint64_t sequence_ = 0;
    std::uint64_t next_state_ms_ = 0;
    std::uint64_t next_command_ms_ = 0;
    std::uint64_t request_ = 0;
    bool awaiting_result_ = false;
    std::uint64_t driving_ = 0;
    std::uint64_t token_ = 0;
    Pose pose_{};
};

std::uint64_t elapsed_ms(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct Outcome {
    std::vector<std::string> failures;
    std::uint64_t viewers = 0;
    std::uint64_t records = 0;
    std::uint64_t updates = 0;
    std::uint64_t compared = 0;
    std::uint64_t dropped = 0;  // connections the server dropped (slow readers among them)
    std::uint64_t taken = 0;    // vehicles taken
    int exit_status = -1;
};

// Runs one server with the given extra arguments and a crowd against it, and returns what was
// counted. Faults are collected rather than asserted here, so the run goes on after the first and
// the server is still stopped.
Outcome hunt(const std::vector<std::string>& extra) {
    test::ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "data");
    {
        // The block around this closes the file, and so writes it out, before the server starts
        // and reads it.
        std::ofstream list(scratch.path() / "data" / "accounts");
        for (int i = 0; i < accounts; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "hunt-%04d", i);
            list << name << " open\n";
        }
    }
    // All viewers run on this machine, so the limits per address are raised along with the
    // capacity; 500 players leave room for the largest crowd of 400.
    std::vector<std::string> args = {"--bots", "40", "--vehicles", "6", "--tick-rate", "60", "--capacity", "500",
                                     "--players-per-address", "500", "--unjoined-per-address", "200",
                                     "--data", (scratch.path() / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    test::ServerProcess server(server_program, scratch.path() / "server.jsonl", args);
    const int port = std::stoi(server.port());

    Shared shared;
    Outcome outcome;
    std::vector<std::unique_ptr<Viewer>> viewers;
    const auto start = Clock::now();
    const auto length = static_cast<std::uint64_t>(from_environment("RAVO_VIEW_BYTES_MS", 2500, 600000));
    const auto crowd = static_cast<std::size_t>(from_environment("RAVO_VIEW_BYTES_CROWD", default_crowd, 400));
    std::size_t made = 0;
    // The time normally ends the loop. With 500 us of sleep a turn, 10000000 turns take at least
    // 5000 s, far beyond the longest run of 600 s.
    for (int turn = 0; turn < 10000000 && elapsed_ms(start) < length; ++turn) {
        const std::uint64_t now = elapsed_ms(start);
        // Newcomers a few at a time, so that joins fall among the ticks.
        for (int i = 0; i < 3 && viewers.size() < crowd; ++i) {
            const std::uint64_t offer = offers[made % std::size(offers)];
            // Every third viewer is a slow one. As there are nine offers, the slow ones always
            // have the first, fourth or seventh of them.
            const int buffer = made % 3 == 0 ? 2048 : 0;
            ++made;
            viewers.push_back(std::make_unique<Viewer>(port, offer, buffer, now, shared));
        }
        for (auto it = viewers.begin(); it != viewers.end();) {
            if ((*it)->turn(now)) {
                ++it;
            } else {
                it = viewers.erase(it);
            }
        }
        std::this_thread::sleep_for(500us);
    }
    // Viewers still in are cut off here without a Leave, and whatever they have not read goes
    // unchecked.
    viewers.clear();
    // Drops and vehicles taken are counted from the server's own event lines, which stop()
    // returns; the viewers do not keep count of either.
    for (const std::string& line : server.stop()) {
        if (line.find("\"event\":\"dropped\"") != std::string::npos) {
            ++outcome.dropped;
            if (std::getenv("RAVO_VIEW_BYTES_DROPS") != nullptr) std::cout << line << "\n";
        }
        outcome.taken += line.find("\"action\":\"take\"") != std::string::npos ? 1 : 0;
    }
    outcome.exit_status = server.exit_status();
    outcome.failures = shared.failures;
    outcome.viewers = made;
    outcome.records = shared.records;
    outcome.updates = shared.updates_checked;
    outcome.compared = shared.compared;
    return outcome;
}

struct Setting {
    const char* name;
    std::vector<std::string> args;
};

class ServerViewBytes : public testing::TestWithParam<int> {};

TEST_P(ServerViewBytes, EveryViewerGetsTheRecordsOfItsOwnGrant) {
    // Declared here so that the directory lasts for the whole run, as the third setting's key
    // directory lies in it.
    test::ScratchDir keys;
    const std::vector<Setting> settings = {
        {"one thread", {"--io-threads", "1"}},
        {"four I/O threads", {"--io-threads", "4"}},
        {"I/O threads and a TLS identity", {"--io-threads", "2", "--key-dir", keys.file("keys")}},
    };
    const Setting& setting = settings[static_cast<std::size_t>(GetParam())];
    const Outcome outcome = hunt(setting.args);
    std::cout << setting.name << ": " << outcome.viewers << " viewers, " << outcome.records << " records, "
              << outcome.updates << " updates, " << outcome.compared << " compared with another viewer's; the server dropped " << outcome.dropped
              << " connections, vehicles were taken " << outcome.taken << " times\n";
    for (const std::string& failure : outcome.failures) {
        ADD_FAILURE() << setting.name << ": " << failure;
    }
    // The run did what it is for: many viewers came and went, and most
    // updates were seen by more than one viewer of a grant (a loaded
    // machine or a sanitizer build makes about half as many as a quiet one).
    EXPECT_GE(outcome.viewers, 40u);
    EXPECT_GE(outcome.updates, 5000u);
    // Guards against a run that passes because hardly anything was compared: of 5000 updates at
    // least 1250 must have met another viewer's bytes.
    EXPECT_GE(outcome.compared, outcome.updates / 4);
    EXPECT_GT(outcome.taken, 0u);
    EXPECT_EQ(outcome.exit_status, 0);
}

// The values are indexes into `settings` in the test, which does not check them. A new setting
// runs only once its index is added here, and an index without a setting would read past the end.
INSTANTIATE_TEST_SUITE_P(Settings, ServerViewBytes, testing::Values(0, 1, 2));

} // namespace
} // namespace ravo
