// A load generator for ravo-server on 127.0.0.1: many players in one
// process, each a plain TCP connection that joins (Hello, Join,
// BaselineAck) and then sends a ClientState every 100 ms walking about,
// reading and discarding everything the server sends; and one probe that
// joins with gameplay and sends the command "ping" every 37 ms (not a
// multiple of the tick, so that it samples every phase of it), timing each
// Result. Measures the server's CPU time and memory from /proc while the
// players are all in, and prints one line of figures:
//
//   players=N joined=N join_p99_ms=X cpu_pct=X rss_mib=X rtt_p50_ms=X rtt_p99_ms=X samples=N ...
//   ... user_pct=X sys_pct=X
//
// server_load --port P --server-pid PID --players N [--seconds S] [--threads T]
//             [--player-addresses K] [--joins 0|1] [--log FILE]
//             [--attack KIND --attackers N [--attack-start before|after]]
//
// The players come from K loopback addresses (127.0.10.1 ...; default 1:
// 127.0.0.1). With --joins 1 a real client joins from 127.0.0.1 every
// 100 ms during the measurement (Hello to SessionActive, then Leave) and
// the joins that succeed and their p99 are reported; with --log the growth
// of the server's event file is reported in bytes per second. An attack
// (bench/attackers.hpp) starts half a second before the players join, or
// with --attack-start after two seconds before the measurement, once they
// are in; it runs to the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/attackers.hpp"
#include "bench/load_socket.hpp"
#include "shared/net/framing.hpp"
#include "shared/protocol/record.hpp"

namespace {

using namespace ravo;
using Clock = std::chrono::steady_clock;

// The capabilities are single bits joined with OR in the Hello. A player offers 0x1, 0x4 and 0x8,
// which make 0xD; the probe adds 0x2 and offers 0xF.
constexpr std::uint64_t cap_marker = 0x1;
constexpr std::uint64_t cap_gameplay = 0x2;
constexpr std::uint64_t cap_shared_world = 0x4;
constexpr std::uint64_t cap_tags = 0x8;

// Fractional milliseconds on the steady clock, so a change of the system time during a run does
// not distort a join or round-trip figure.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One connection as its worker sees it. The number in state moves forward as handle answers the
// server's records, and 4 is the end state for a connection that failed, was rejected or was
// closed.
struct Player {
    int fd = -1;
    bool probe = false;
    bool joining = false;  // connected, not yet active
    int state = 0;  // 0 Hello sent, 1 Join sent, 2 Ack sent, 3 active, 4 gone
    // Bytes received but not yet cut into whole frames; a frame split over two reads waits here
    // for its rest.
    std::string input;
    // The five values from session to epoch are copied from the Welcome and sent back in each
    // ClientState, so they mean nothing before state 1.
    std::uint64_t session = 0;
    std::uint64_t entity = 0;
    std::uint64_t control = 0;
    std::uint64_t frame = 0;
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    float heading = 0.0f;
    Clock::time_point started;
    // The time at which the next ClientState is due; it has nothing to do with the state number
    // above.
    Clock::time_point next_state;
    // Probe.
    std::uint64_t request = 0;
    Clock::time_point sent_at;
    // True from the sending of a ping until its Result. It keeps one ping in flight at a time, so
    // a single request number and a single sent_at are enough.
    bool waiting = false;
    Clock::time_point next_ping;
};

bool send_record(Player& p, const Message& m) {
    return bench::send_record(p.fd, m);
}

// Figures gathered from all worker threads. Workers take the lock for each addition, and main
// takes it to watch the progress of the joins and to print. The probe is counted in joined and
// lost like the other players.
struct Results {
    std::mutex lock;
    std::vector<double> join_ms;
    std::vector<double> rtt_ms;
    std::size_t joined = 0;
    std::size_t lost = 0;
};

// Runs a share of the players on one thread, with one epoll set for all their sockets. Once run
// has started, its thread alone touches players_, joining_ and random_, so these need no lock;
// what it shares with other threads is results_ and the two flags. Those are held by reference and
// must outlive the thread, which main ensures by joining it before they go out of scope.
class Worker {
public:
    Worker(int port, std::size_t players, bool with_probe, std::vector<std::string> addresses, Results& results,
           const std::atomic<bool>& stop, const std::atomic<bool>& measuring)
        : port_(port), addresses_(std::move(addresses)), results_(results), stop_(stop), measuring_(measuring),
          random_(players * 7 + 1) {
        // The probe is one player more than the share and sits last. The vector keeps its size
        // from here on, because run hands indexes into it to epoll.
        players_.resize(players + (with_probe ? 1 : 0));
        if (with_probe) players_.back().probe = true;
    }

    // Connects the players first and then alternates between reading and sending until stop is
    // set. Players that become active while others are still connecting send no ClientState until
    // the second loop begins, since only that loop calls tick_players.
    void run() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < players_.size(); ++i) {
            // The server holds at most 256 connections that have not joined
            // (32 of them for addresses that hold none): a worker keeps at
            // most 48 of its players joining at a time.
            for (int wait = 0; joining_ >= 48 && wait < 2000 && !stop_.load(); ++wait) pump(5);
            Player& p = players_[i];
            // Taken before the connect, so the join time includes the TCP handshake as well as the
            // exchange of records.
            p.started = Clock::now();
            // Addresses are dealt in turn within each worker: with three of them, players 0, 3 and
            // 6 use the first. Every worker starts again at the first address.
            p.fd = bench::connect_from(port_, addresses_[i % addresses_.size()]);
            if (p.fd < 0) {
                p.state = 4;
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            // The index comes back with each event and leads pump straight to the player.
            event.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, p.fd, &event);
            Message hello;
            hello.type = message_type_id(MessageType::Hello);
            hello.protocol = 1;
            hello.revision = 2;
            hello.capabilities = cap_marker | cap_shared_world | cap_tags | (p.probe ? cap_gameplay : 0);
            hello.compatibility = "headless";
            if (!send_record(p, hello)) {
                p.state = 4;
            } else {
                // The flag and the counter change together here and in joined_or_gone; the limit
                // of 48 relies on the two agreeing.
                p.joining = true;
                ++joining_;
            }
            if (i % 64 == 63) pump(0);  // keep up with the answers while connecting
        }
        while (!stop_.load()) {
            pump(5);
            tick_players();
        }
        // Players that gone has dealt with have fd -1 and are skipped. Closing their old number
        // again could hit a descriptor that another thread has opened since.
        for (Player& p : players_) {
            if (p.fd >= 0) ::close(p.fd);
        }
        ::close(epoll_);
    }

private:
    // Waits for at most timeout_ms and reads each socket that is ready. If more than 256 are
    // ready, the rest are reported by the next call, because the events are level-triggered.
    void pump(int timeout_ms) {
        epoll_event ready[256];
        const int n = ::epoll_wait(epoll_, ready, 256, timeout_ms);
        for (int i = 0; i < n; ++i) {
            read_player(players_[ready[i].data.u64]);
        }
    }

    // Reads until the socket has nothing left. The loop ends on EAGAIN, so it depends on a
    // non-blocking descriptor: a blocking one would hold up all players of this worker. EINTR also
    // returns, which loses nothing, as epoll reports the unread bytes again.
    void read_player(Player& p) {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                gone(p);
                return;
            }
            if (n < 0) return;
            // An active player that is not the probe only needs its bytes read.
            if (p.state == 3 && !p.probe) continue;
            p.input.append(chunk, static_cast<std::size_t>(n));
            std::vector<std::string> records;
            const std::size_t used = net::cut_frames(p.input, records);
            // The records are cut before their bytes are erased. What stays in input is the start
            // of a frame whose end has not arrived.
            p.input.erase(0, used);
            for (const std::string& record : records) handle(p, record);
            // The player may have become active within this batch. Later bytes are thrown away
            // uncut, so a partial frame left here could never be completed.
            if (p.state == 3 && !p.probe) p.input.clear();
        }
    }

    // Takes a player out after a closed connection, a Reject or a failed send. The check for state
    // 4 makes a second call harmless, so a player is closed and counted as lost once. The
    // descriptor leaves the epoll set before it is closed and set to -1.
    void gone(Player& p) {
        if (p.state != 4) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, p.fd, nullptr);
            ::close(p.fd);
            p.fd = -1;
            p.state = 4;
            joined_or_gone(p);
            std::lock_guard<std::mutex> guard(results_.lock);
            ++results_.lost;
        }
    }

    // Answers one record of the join sequence: Welcome brings a Join, BaselineEnd brings a
    // BaselineAck, and SessionActive makes the player active. Other types are ignored, apart from
    // Reject and the probe's Results.
    void handle(Player& p, const std::string& record) {
        const auto type = static_cast<MessageType>(static_cast<unsigned char>(record[0]));
        // The type is the first byte, so an active probe can drop everything but Results before
        // paying for a decode. Decoding the world updates would delay the reading of the Result
        // and lengthen the measured round trip.
        if (p.state == 3 && type != MessageType::Result) return;
        const Message m = decode_record(record);
        switch (type) {
        case MessageType::Welcome: {
            p.session = m.session;
            p.entity = m.entity;
            p.control = m.control;
            p.frame = m.world_frame;
            p.epoch = m.frame_epoch;
            Message join;
            join.type = message_type_id(MessageType::Join);
            join.session = p.session;
            send_record(p, join);
            p.state = 1;
            break;
        }
        case MessageType::BaselineEnd: {
            Message ack;
            ack.type = message_type_id(MessageType::BaselineAck);
            ack.session = p.session;
            // The ack repeats the tick of the BaselineEnd it answers, which tells the server which
            // baseline is meant.
            ack.tick = m.tick;
            send_record(p, ack);
            p.state = 2;
            break;
        }
        case MessageType::SessionActive: {
            p.state = 3;
            joined_or_gone(p);
            // Both times are due at once, so the next tick_players sends the first ClientState
            // and, for the probe, the first ping.
            p.next_state = Clock::now();
            p.next_ping = Clock::now();
            std::lock_guard<std::mutex> guard(results_.lock);
            ++results_.joined;
            results_.join_ms.push_back(ms_since(p.started));
            break;
        }
        case MessageType::Result:
            // The request number must match the ping in flight. A Result that arrives outside the
            // measured window still clears waiting, so the pings go on, but its time is not kept.
            if (p.probe && p.waiting && m.request == p.request) {
                p.waiting = false;
                if (measuring_.load()) {
                    std::lock_guard<std::mutex> guard(results_.lock);
                    results_.rtt_ms.push_back(ms_since(p.sent_at));
                }
            }
            break;
        case MessageType::Reject:
            // This closes the socket while read_player is still in its loop. With fd at -1 the
            // next recv fails with EBADF, and the loop ends.
            gone(p);
            break;
        default:
            break;
        }
    }

    // Both SessionActive and gone come here, and the flag lets the first of them count. Without
    // it, a player lost after joining would be subtracted twice, and the unsigned joining_ could
    // wrap to a huge value and hold back further connects.
    void joined_or_gone(Player& p) {
        if (p.joining) {
            p.joining = false;
            --joining_;
        }
    }

    // Sends whatever is due to active players. It runs after each pump of up to 5 ms, so sends can
    // be late by about that much.
    void tick_players() {
        const Clock::time_point now = Clock::now();
        for (Player& p : players_) {
            if (p.state != 3) continue;
            if (now >= p.next_state) {
                // Counted from now and not from the missed due time, so a worker that falls behind
                // sends less often instead of sending a burst to catch up.
                p.next_state = now + std::chrono::milliseconds(100);
                p.heading = std::uniform_real_distribution<float>(-180.0f, 180.0f)(random_);
                Message state;
                state.type = message_type_id(MessageType::ClientState);
                state.session = p.session;
                state.entity = p.entity;
                state.control = p.control;
                state.sequence = ++p.sequence;
                state.world_frame = p.frame;
                state.frame_epoch = p.epoch;
                // The heading is in degrees, and 0.0174533 turns it into radians. Heading 0 gives
                // a move of (0, 0.5) and heading 90 gives about (0.5, 0), so the length is 0.5 in
                // every direction.
                state.input.move_x = std::sin(p.heading * 0.0174533f) * 0.5f;
                state.input.move_y = std::cos(p.heading * 0.0174533f) * 0.5f;
                state.input.heading = p.heading;
                if (!send_record(p, state)) gone(p);
            }
            if (p.probe && !p.waiting && now >= p.next_ping) {
                p.next_ping = now + std::chrono::milliseconds(37);
                Message command;
                command.type = message_type_id(MessageType::Command);
                command.session = p.session;
                command.request = ++p.request;
                command.text = "ping";
                p.waiting = true;
                // The clock is read just before the send, so the time spent in the send call is
                // part of the round trip.
                p.sent_at = Clock::now();
                if (!send_record(p, command)) gone(p);
            }
        }
    }

    int port_;
    std::vector<std::string> addresses_;
    Results& results_;
    const std::atomic<bool>& stop_;
    const std::atomic<bool>& measuring_;
    std::vector<Player> players_;
    std::size_t joining_ = 0;  // players connected and not yet active
    int epoll_ = -1;
    std::mt19937 random_;
};

// A real client from 127.0.0.1 every 100 ms until `stop`: Hello to
// SessionActive within 5 s, then Leave. Counts the joins and times them.
struct Joins {
    std::size_t tried = 0;
    std::size_t failed = 0;
    std::vector<double> ms;
};

void join_every_100ms(int port, const std::atomic<bool>& stop, Joins& joins) {
    Clock::time_point next = Clock::now();
    while (!stop.load()) {
        std::this_thread::sleep_until(next);
        // The schedule is fixed, and tries run one after another. If a join takes 250 ms, the
        // tries due at 100 and 200 ms follow it without a pause, and the one after them waits for
        // 300 ms.
        next += std::chrono::milliseconds(100);
        // The stop may have come during the sleep; a try begun now would lengthen the measured
        // window.
        if (stop.load()) break;
        ++joins.tried;
        const Clock::time_point start = Clock::now();
        const int fd = bench::connect_from(port, "127.0.0.1");
        if (fd < 0 || !bench::send_record(fd, bench::load_hello(false))) {
            ++joins.failed;
            if (fd >= 0) ::close(fd);
            continue;
        }
        std::string input;
        std::uint64_t session = 0;
        bool active = false;
        bool over = false;
        char chunk[65536];
        while (!active && !over && ms_since(start) < 5000) {
            // The poll waits 10 ms at most, so the 5 s limit is checked even when the server sends
            // nothing. The recv does not block either, and a poll that timed out simply leads to
            // another round.
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 10);
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n < 0) continue;
            input.append(chunk, static_cast<std::size_t>(n));
            std::vector<std::string> records;
            input.erase(0, net::cut_frames(input, records));
            for (const std::string& record : records) {
                const auto type = static_cast<MessageType>(static_cast<unsigned char>(record[0]));
                if (type == MessageType::Welcome) {
                    session = decode_record(record).session;
                    Message join;
                    join.type = message_type_id(MessageType::Join);
                    join.session = session;
                    bench::send_record(fd, join);
                } else if (type == MessageType::BaselineEnd) {
                    // The decoded BaselineEnd itself becomes the ack by a change of type, which
                    // keeps its session and tick.
                    Message ack = decode_record(record);
                    ack.type = message_type_id(MessageType::BaselineAck);
                    bench::send_record(fd, ack);
                } else if (type == MessageType::SessionActive) {
                    active = true;
                } else if (type == MessageType::Reject) {
                    over = true;
                }
            }
        }
        if (active) {
            // The time is taken before the Leave is sent, so it covers the join alone.
            joins.ms.push_back(ms_since(start));
            Message leave;
            leave.type = message_type_id(MessageType::Leave);
            leave.session = session;
            bench::send_record(fd, leave);
        } else {
            ++joins.failed;
        }
        ::close(fd);
    }
}

// An empty path or a failed stat counts as size 0. Without --log both readings are therefore 0,
// and so is the reported rate.
long file_size(const std::string& path) {
    struct stat info {};
    return path.empty() || ::stat(path.c_str(), &info) != 0 ? 0 : static_cast<long>(info.st_size);
}

// utime + stime of a process, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
};

CpuTime cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field of /proc/PID/stat is the process name in parentheses, which may itself
    // contain spaces or parentheses. Searching for the last one finds the true end of the name;
    // the text two characters further on starts with field 3.
    const std::size_t close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // The counter is the field's number in the stat line: 14 is utime and 15 is stime, both in
    // clock ticks. At 100 ticks per second, 250 ticks become 2.5 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return CpuTime{utime / ticks, stime / ticks};
}

// VmRSS (or another member of /proc/PID/status given in kB), in MiB.
double status_mib(int pid, const std::string& key = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The key must start the line. The conversion skips the blanks before the number and stops
        // at the unit, so a value of 204800 kB gives 200 MiB. A process without such a line gives
        // 0.
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0.0;
}

// The nearest-rank percentile, which returns a measured value and does not interpolate. For five
// values and p = 0.5, ceil(2.5) is 3, and index 2 is the middle one. The vector is taken by value,
// so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

} // namespace

// Starts the workers, waits for the joins, measures the server over a window, and stops everything
// only after the last reading. Returns 2 on bad arguments.
int main(int argc, char** argv) {
    int port = 0;
    int pid = 0;
    std::size_t players = 100;
    double seconds = 10.0;
    std::size_t threads = 4;
    std::size_t player_addresses = 1;
    bool joins_on = false;
    std::string log_path;
    std::string attack_kind;
    std::size_t attackers = 0;
    bool attack_first = true;
    // Arguments are read in pairs of name and value. An unknown name is skipped with its value,
    // and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port") port = std::stoi(value);
        else if (name == "--server-pid") pid = std::stoi(value);
        else if (name == "--players") players = std::stoul(value);
        else if (name == "--seconds") seconds = std::stod(value);
        else if (name == "--threads") threads = std::stoul(value);
        else if (name == "--player-addresses") player_addresses = std::max<std::size_t>(1, std::stoul(value));
        else if (name == "--joins") joins_on = value == "1";
        else if (name == "--log") log_path = value;
        else if (name == "--attack") attack_kind = value;
        else if (name == "--attackers") attackers = std::stoul(value);
        else if (name == "--attack-start") attack_first = value != "after";
    }
    if (port == 0 || pid == 0 || (!attack_kind.empty() && !bench::known_attack(attack_kind)) ||
        seconds <= 0 || seconds > 600 || attackers > 100000) {
        std::fprintf(stderr, "usage: server_load --port P --server-pid PID --players N [--seconds S] [--threads T]\n"
                             "         [--player-addresses K] [--joins 0|1] [--log FILE]\n"
                             "         [--attack KIND --attackers N [--attack-start before|after]]\n");
        return 2;
    }
    std::vector<std::string> addresses;
    for (std::size_t a = 0; a < player_addresses; ++a) {
        addresses.push_back(player_addresses == 1 ? std::string("127.0.0.1")
                                                  : "127.0.10." + std::to_string(a + 1));
    }
    Results results;
    std::atomic<bool> stop{false};
    bench::AttackCounters attack_counters;
    std::thread attacker;
    // Called from one of two places, depending on --attack-start, and so once per run. Assigning
    // to a thread that is already running would end the process.
    const auto start_attack = [&] {
        if (!attack_kind.empty() && attackers > 0) {
            attacker = std::thread([&] { bench::run_attack(port, attack_kind, attackers, stop, attack_counters); });
        }
    };
    if (attack_first) {
        start_attack();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::atomic<bool> measuring{false};
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        // The remainder goes to the first workers: 10 players on 4 threads give 3, 3, 2 and 2.
        // Worker 0 also gets the probe.
        const std::size_t share = players / threads + (t < players % threads ? 1 : 0);
        workers.push_back(std::make_unique<Worker>(port, share, t == 0, addresses, results, stop, measuring));
    }
    // The threads start only after the vector of workers is complete, because each lambda refers
    // to an element of it, and a growing vector would move its elements.
    for (auto& worker : workers) running.emplace_back([&worker] { worker->run(); });
    // Until every player is in (or 60 s have passed), then 1 s to settle.
    const Clock::time_point start = Clock::now();
    while (ms_since(start) < 60000) {
        {
            // The lock is held for the check alone, so workers can record joins during the sleep.
            // The extra one in the comparison is the probe.
            std::lock_guard<std::mutex> guard(results.lock);
            if (results.joined + results.lost >= players + 1) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!attack_first) {
        start_attack();
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the attack in full swing
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The readings before the window come after the pause, so the cost of the mass join is not
    // charged to the measured CPU time.
    const CpuTime cpu_before = cpu_seconds(pid);
    const long log_before = file_size(log_path);
    const Clock::time_point window = Clock::now();
    measuring = true;
    Joins joins;
    std::atomic<bool> joins_stop{false};
    std::thread joiner;
    if (joins_on) joiner = std::thread([&] { join_every_100ms(port, joins_stop, joins); });
    double rss_peak = 0.0;
    // The seconds may be fractional, so they are converted to the clock's own unit before being
    // added.
    const Clock::time_point window_end = window + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(seconds));
    while (Clock::now() < window_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // The peak is the highest of samples taken 250 ms apart, so a shorter spike can be missed.
        // Sleeping first ensures at least one sample, but the window can run over by one interval.
        rss_peak = std::max(rss_peak, status_mib(pid));
    }
    joins_stop = true;
    // A join still under way may take up to 5 s to end. The closing CPU reading and the wall time
    // are both taken after this, so the percentages still divide by the time that really passed.
    if (joiner.joinable()) joiner.join();
    measuring = false;
    const CpuTime cpu_after = cpu_seconds(pid);
    const double user = cpu_after.user - cpu_before.user;
    const double system = cpu_after.system - cpu_before.system;
    const double cpu = user + system;
    const double wall = ms_since(window) / 1000.0;
    const double log_rate = static_cast<double>(file_size(log_path) - log_before) / wall;
    // Read before stop is set, while the players are still connected; afterwards the workers close
    // their sockets, and the server's memory could change.
    const double rss = status_mib(pid);
    stop = true;
    for (std::thread& t : running) t.join();
    // The thread is joinable only if an attack was started.
    if (attacker.joinable()) attacker.join();
    std::lock_guard<std::mutex> guard(results.lock);
    // The CPU figures are shares of one core: 15 s of CPU time in a 10 s window prints as 150.0,
    // so a server with several threads can exceed 100.
    std::printf("players=%zu joined=%zu lost=%zu join_p99_ms=%.1f cpu_pct=%.1f rss_mib=%.1f rss_peak_mib=%.1f "
                "rtt_p50_ms=%.2f rtt_p99_ms=%.2f samples=%zu real_joins=%zu real_failed=%zu real_join_p99_ms=%.1f "
                "log_bytes_per_s=%.0f attack_connects=%llu attack_joined=%llu user_pct=%.1f sys_pct=%.1f\n",
                players, results.joined, results.lost, percentile(results.join_ms, 0.99), 100.0 * cpu / wall, rss,
                rss_peak, percentile(results.rtt_ms, 0.5), percentile(results.rtt_ms, 0.99), results.rtt_ms.size(),
                joins.tried, joins.failed, percentile(joins.ms, 0.99), log_rate,
                static_cast<unsigned long long>(attack_counters.opened.load()),
                static_cast<unsigned long long>(attack_counters.joined.load()), 100.0 * user / wall,
                100.0 * system / wall);
    return 0;
}
