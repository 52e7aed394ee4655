#pragma once

// A small scripted game server on 127.0.0.1 for whole-process client runs.
// It serves one connection after another on its own thread: it answers the
// Hello with a Welcome that grants everything offered, sends a baseline of
// one remote player, activates the session, keeps it alive with updates of
// that player, answers logins and commands (pings too, unless told not to)
// and closes the connection when the client leaves. Everything received is
// kept, with its arrival time, for the test to inspect.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/net/connection.hpp"
#include "shared/net/endpoint.hpp"
#include "shared/net/transport_options.hpp"
#include "shared/protocol/message/message.hpp"

namespace ravo::test {

struct ScriptServerOptions {
    // false: accept and stay silent, so the join never completes.
    bool send_welcome = true;
    // Answer the Hello with a Reject of this reason and detail instead.
    bool reject = false;
    std::uint64_t reject_reason = 0;
    std::string reject_detail;
    // Answer commands (not pings) with a Result.
    bool answer_commands = true;
    // Answer ping commands (ids from 2^48 + 1) with a Result of this text.
    bool answer_pings = true;
    std::string ping_reply_text = "pong";
    // Close the connection when the client's Leave arrives.
    bool close_on_leave = true;
    // Interval of the remote player's updates once the session is active.
    std::chrono::milliseconds update_interval{100};
    // Once active for this long, send a record with a jump (which the client
    // never negotiates); zero = never.
    std::chrono::milliseconds jump_after{0};
    // Answer the login with a failed Result of this text instead.
    bool refuse_login = false;
    std::string refusal_text = "unknown account";
    // With Vehicles granted: hand the vehicle over with this control token
    // in its EntityEnter (0: not at enter), or in an update once active for
    // `vehicle_control_after` (zero: never); while a vehicle is handed over
    // or about to be, it gets updates with the remote player.
    std::uint64_t vehicle_control_at_enter = 0;
    std::chrono::milliseconds vehicle_control_after{0};
    // The listening endpoint's options (TLS identity); host is 127.0.0.1.
    net::TransportOptions transport;
};

// One record the server received.
struct ReceivedRecord {
    std::chrono::steady_clock::time_point at;
    std::size_t connection = 0;  // 1 for the first connection served
    Message message;
};

class ScriptServer {
public:
    static constexpr std::uint64_t session_base = 100;  // session = base + connection
    static constexpr std::uint64_t own_entity = 9;
    static constexpr std::uint64_t own_player = 5;
    static constexpr std::uint64_t remote_entity = 50;
    static constexpr std::uint64_t remote_player = 12;
    static constexpr std::uint64_t world_frame = 4242;
    static constexpr std::uint64_t frame_epoch = 17;
    static constexpr const char* remote_tag = "bob";
    // With Vehicles granted the baseline also holds this vehicle.
    static constexpr std::uint64_t vehicle_entity = 60;
    static constexpr std::uint64_t vehicle_model = 0xABC;
    static constexpr std::uint64_t vehicle_token = 77;
    static constexpr std::uint64_t ping_id_base = 0x1000000000000ULL;

    explicit ScriptServer(ScriptServerOptions options = {});
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }
    // The TLS key pin (empty without TLS).
    std::string pin() const { return endpoint_->server_pin(); }
    std::string port_text() const { return std::to_string(port_); }

    // Snapshot of everything received so far, in arrival order.
    std::vector<ReceivedRecord> received() const;
    // The received records of one type.
    std::vector<ReceivedRecord> received(MessageType type) const;
    std::size_t connections() const { return connections_.load(); }
    // A server-side failure (an undecodable record, a broken connection);
    // empty when none.
    std::string failure() const;

private:
    void serve();
    void serve_connection(net::Connection& connection, std::size_t index);
    void record(std::size_t index, const Message& message);
    void fail(const std::string& text);

    ScriptServerOptions options_;
    std::unique_ptr<net::Endpoint> endpoint_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<ReceivedRecord> received_;
    std::string failure_;
    std::thread thread_;
};

} // namespace ravo::test
