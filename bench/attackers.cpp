#include "bench/attackers.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/load_socket.hpp"
#include "shared/net/framing.hpp"
#include "shared/protocol/record.hpp"

namespace ravo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One attacking connection.
struct Attacker {
    int fd = -1;
    int state = 0;  // 0 Hello sent, 1 Join sent, 2 BaselineAck sent, 3 active
    std::string input;
    Message welcome;
    std::uint64_t sequence = 0;
    Clock::time_point next_send{};
    Clock::time_point reopen_at{};
};

void close_attacker(Attacker& a, Clock::duration backoff) {
    if (a.fd >= 0) ::close(a.fd);
    a = Attacker{};
    a.reopen_at = Clock::now() + backoff;
}

// Reads what arrived and, for a joining session, answers the handshake;
// false once the server closed the connection.
bool pump(Attacker& a, bool joining, AttackCounters& counters) {
    char chunk[65536];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::recv(a.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (n < 0) break;
        if (!joining || a.state == 3) continue;  // read and dropped
        a.input.append(chunk, static_cast<std::size_t>(n));
        std::vector<std::string> records;
        a.input.erase(0, net::cut_frames(a.input, records));
        for (const std::string& record : records) {
            const auto type = static_cast<MessageType>(static_cast<unsigned char>(record[0]));
            if (type == MessageType::Welcome && a.state == 0) {
                a.welcome = decode_record(record);
                Message join;
                join.type = message_type_id(MessageType::Join);
                join.session = a.welcome.session;
                send_record(a.fd, join);
                a.state = 1;
            } else if (type == MessageType::BaselineEnd && a.state == 1) {
                Message ack = decode_record(record);
                ack.type = message_type_id(MessageType::BaselineAck);
                send_record(a.fd, ack);
                a.state = 2;
            } else if (type == MessageType::SessionActive && a.state == 2) {
                a.state = 3;
                a.input.clear();
                a.next_send = Clock::now();
                ++counters.joined;
            } else if (type == MessageType::Reject) {
                return false;
            }
        }
    }
    return true;
}

void send_state(Attacker& a) {
    Message state;
    state.type = message_type_id(MessageType::ClientState);
    state.session = a.welcome.session;
    state.entity = a.welcome.entity;
    state.control = a.welcome.control;
    state.sequence = ++a.sequence;
    state.world_frame = a.welcome.world_frame;
    state.frame_epoch = a.welcome.frame_epoch;
    send_record(a.fd, state);
}

void send_login(Attacker& a) {
    Message login;
    login.type = message_type_id(MessageType::Login);
    login.session = a.welcome.session;
    login.text = "guest";
    send_record(a.fd, login);
}

// Connections from 65535 addresses in turn, `count` open at a time.
void line_flood(int port, std::size_t count, const std::atomic<bool>& stop, AttackCounters& counters) {
    std::vector<int> open(count, -1);
    std::uint32_t next = 0;
    const Message hello = load_hello(false);
    for (std::size_t slot = 0; !stop.load(); slot = (slot + 1) % open.size()) {
        if (open[slot] >= 0) ::close(open[slot]);
        open[slot] = connect_from(port, loopback_address(2, next++));
        if (open[slot] >= 0) {
            ++counters.opened;
            send_record(open[slot], hello);
        }
    }
    for (int fd : open) {
        if (fd >= 0) ::close(fd);
    }
}

} // namespace

bool known_attack(const std::string& kind) {
    for (const char* k : {"idle", "lone-byte", "big-frame", "crowd", "hello", "squat", "login-flood", "line-flood"}) {
        if (kind == k) return true;
    }
    return false;
}

void run_attack(int port, const std::string& kind, std::size_t count, const std::atomic<bool>& stop,
                AttackCounters& counters) {
    if (kind == "line-flood") {
        line_flood(port, count, stop, counters);
        return;
    }
    const bool joining = kind == "squat" || kind == "login-flood";
    const bool gameplay = kind == "login-flood";
    std::string payload;
    if (kind == "lone-byte") {
        payload = std::string(1, '\x16');
    } else if (kind == "big-frame") {
        payload = std::string("\xff\xff\x00\x00", 4) + std::string(60000, 'x');
    } else if (kind == "hello" || joining) {
        payload = net::make_frame(encode_record(load_hello(gameplay)));
    }
    std::vector<Attacker> attackers(count);
    // A joining attacker opens one connection at a time, as a client whose
    // joins follow each other would.
    bool opening = false;
    while (!stop.load()) {
        const Clock::time_point now = Clock::now();
        opening = false;
        for (std::size_t i = 0; i < attackers.size() && !stop.load(); ++i) {
            Attacker& a = attackers[i];
            if (a.fd >= 0) {
                if (!pump(a, joining, counters)) {
                    close_attacker(a, joining ? std::chrono::milliseconds(200) : Clock::duration::zero());
                } else if (a.state == 3 && now >= a.next_send) {
                    if (gameplay) {
                        a.next_send = now + std::chrono::microseconds(3333);
                        send_login(a);
                    } else {
                        a.next_send = now + std::chrono::seconds(2);
                        send_state(a);
                    }
                }
                if (a.fd >= 0 && joining && a.state < 3) opening = true;
            }
            if (a.fd < 0 && now >= a.reopen_at && !(joining && opening)) {
                const std::string from = kind == "crowd" ? loopback_address(1, static_cast<std::uint32_t>(i))
                                                         : std::string("127.0.0.2");
                a.fd = connect_from(port, from);
                if (a.fd >= 0) {
                    ++counters.opened;
                    if (!payload.empty()) ::send(a.fd, payload.data(), payload.size(), MSG_NOSIGNAL);
                    opening = joining;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Attacker& a : attackers) {
        if (a.fd >= 0) ::close(a.fd);
    }
}

} // namespace ravo::bench
