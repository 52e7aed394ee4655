// The floor under the CPU figures of bench/run --swarm: what the kernel
// alone charges for the loopback traffic of a load test. Two bare epoll
// loops, each in its own process, joined by N TCP connections over
// 127.0.0.1 (ephemeral port), with nothing else in them:
//   - the source (ravo-swarm's side) writes --up-bytes (a ClientState
//     record frame) on each connection every --period-ms;
//   - the sink (ravo-server's side) writes --down-bytes (one tick with 31
//     visible players) on each connection every --period-ms.
// Both read everything that arrives. The writes of one period are spread
// over it (connection i is due at i/N of the period), sockets are
// non-blocking with TCP_NODELAY, and each loop waits in epoll_wait until its
// next due write. After a settle of a few periods, each process measures its
// own CPU time (getrusage) over --duration-ms; the parent prints one line:
//
//   {"event":"loopback_floor","connections":N,"duration_ms":D,...,
//    "source_cpu_pct":X,"source_user_pct":X,"source_system_pct":X,
//    "sink_cpu_pct":X,"sink_user_pct":X,"sink_system_pct":X,
//    "up_mb_per_s":X,"down_mb_per_s":X,"up_delivered_ratio":X,
//    "down_delivered_ratio":X,"connections_lost":N}
//
// Percentages are of one core. A delivered ratio is the bytes one side
// received in the window over the bytes the other side was due to write in
// it: below 1 the loopback did not keep up.
//
//   loopback_floor [--connections N] [--duration-ms D] [--up-bytes B]
//                  [--down-bytes B] [--period-ms P]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shared/text/parse_number.hpp"

namespace {

constexpr std::int64_t ns_per_ms = 1000000;
// Time for the drain at the end (reads only) and for the report to arrive.
constexpr std::int64_t drain_ns = 200 * ns_per_ms;
constexpr std::int64_t report_grace_ms = 5000;
constexpr std::size_t buffer_bytes = 65536;

struct FloorOptions {
    std::uint32_t connections = 1000;
    std::uint32_t duration_ms = 10000;
    std::uint32_t up_bytes = 70;
    std::uint32_t down_bytes = 3400;
    std::uint32_t period_ms = 50;
};

// What one side measured over the window; sent to the parent through a pipe.
struct SideReport {
    std::int64_t wall_ns = 0;
    std::int64_t user_us = 0;
    std::int64_t system_us = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_due = 0;
    std::uint64_t lost = 0;
};

struct Schedule {
    std::int64_t base_ns = 0;   // first due write of connection 0
    std::int64_t start_ns = 0;  // window start
    std::int64_t end_ns = 0;    // window end: no writes due from here on
    std::int64_t stop_ns = 0;   // end of the drain
    std::int64_t period_ns = 0;
};

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw std::runtime_error(name + ": " + why);
}

std::uint32_t number(const std::string& name, const std::string& value, std::uint32_t min,
                     std::uint32_t max) {
    try {
        return ravo::parse_number(value, min, max);
    } catch (const std::runtime_error&) {
        refuse(name, "a number from " + std::to_string(min) + " to " + std::to_string(max) +
                         " (digits only), not '" + value + "'");
    }
}

const char* usage() {
    return "usage: loopback_floor [--connections N] [--duration-ms D] [--up-bytes B]\n"
           "                      [--down-bytes B] [--period-ms P]\n"
           "defaults: 1000 connections, 10000 ms, 70 bytes up and 3400 down every 50 ms\n";
}

FloorOptions parse_options(int argc, char** argv) {
    FloorOptions options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) refuse(name, "needs a value");
        const std::string value = argv[i + 1];
        if (name == "--connections") {
            options.connections = number(name, value, 1, 100000);
        } else if (name == "--duration-ms") {
            options.duration_ms = number(name, value, 100, 3600000);
        } else if (name == "--up-bytes") {
            options.up_bytes = number(name, value, 1, 1048576);
        } else if (name == "--down-bytes") {
            options.down_bytes = number(name, value, 1, 1048576);
        } else if (name == "--period-ms") {
            options.period_ms = number(name, value, 1, 10000);
        } else {
            refuse(name, "unknown option (see --help)");
        }
    }
    return options;
}

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t cpu_us(const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// Raises the soft descriptor limit to what `needed` takes, up to the hard
// limit; refuses when the hard limit is too low.
void ensure_descriptors(std::uint64_t needed, std::uint32_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw std::runtime_error("cannot read the file descriptor limit: " +
                                 std::string(std::strerror(errno)));
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        throw std::runtime_error("too few file descriptors: " + std::to_string(connections) +
                                 " connections need " + std::to_string(needed) +
                                 ", the hard limit is " + std::to_string(limit.rlim_max) +
                                 " (raise it, for example with ulimit -Hn, or use fewer "
                                 "--connections)");
    }
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw std::runtime_error("cannot raise the file descriptor limit to " +
                                 std::to_string(needed) + ": " + std::strerror(errno));
    }
}

void tune(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// N connected pairs over 127.0.0.1: `near` are the connecting ends (the
// source's), `far` the accepted ones (the sink's). Blocking while set up;
// made non-blocking by the loops.
void connect_pairs(std::uint32_t count, std::vector<int>& near, std::vector<int>& far) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1: " + why);
    }
    near.reserve(count);
    far.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        near.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connection " + std::to_string(i) +
                                     " to 127.0.0.1: " + std::strerror(errno));
        }
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
        far.push_back(accepted);
        tune(fd);
        tune(accepted);
    }
    ::close(listener);
}

void close_all(std::vector<int>& fds) {
    for (const int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    fds.clear();
}

// One side: writes `bytes` on every connection every period, spread over
// it, reads everything, and measures its own CPU time over the window.
class Side {
public:
    Side(std::vector<int> fds, std::uint32_t bytes, const Schedule& schedule)
        : fds_(std::move(fds)), pending_(fds_.size(), 0), blocked_(fds_.size(), false),
          bytes_(bytes), schedule_(schedule),
          payload_(buffer_bytes, 'x'), input_(buffer_bytes) {}

    SideReport run() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        for (std::uint32_t i = 0; i < fds_.size(); ++i) {
            ::fcntl(fds_[i], F_SETFL, ::fcntl(fds_[i], F_GETFL) | O_NONBLOCK);
            watch(i, EPOLL_CTL_ADD, EPOLLIN);
        }
        loop();
        ::close(epoll_);
        report_.bytes_due = bytes_due();
        return report_;
    }

private:
    static constexpr std::size_t max_events = 256;

    void watch(std::uint32_t i, int op, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = i;
        ::epoll_ctl(epoll_, op, fds_[i], &event);
    }

    std::int64_t due_of(std::uint64_t turn, std::uint32_t i) const {
        return schedule_.base_ns + static_cast<std::int64_t>(turn) * schedule_.period_ns +
               schedule_.period_ns * static_cast<std::int64_t>(i) /
                   static_cast<std::int64_t>(fds_.size());
    }

    // The bytes this side is due to write in the window, by its schedule
    // (whether or not it kept up with it).
    std::uint64_t bytes_due() const {
        std::uint64_t writes = 0;
        for (std::uint32_t i = 0; i < fds_.size(); ++i) {
            const std::int64_t first = due_of(0, i);
            const auto count_before = [&](std::int64_t t) -> std::uint64_t {
                return t <= first ? 0
                                  : static_cast<std::uint64_t>(
                                        (t - first + schedule_.period_ns - 1) / schedule_.period_ns);
            };
            writes += count_before(schedule_.end_ns) - count_before(schedule_.start_ns);
        }
        return writes * bytes_;
    }

    void drop(std::uint32_t i) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[i], nullptr);
        ::close(fds_[i]);
        fds_[i] = -1;
        pending_[i] = 0;
        blocked_[i] = false;
        // The peers close when they are done, which is no loss.
        if (now_ns() < schedule_.end_ns) ++report_.lost;
    }

    // Writes what connection i owes; asks for EPOLLOUT while some is left.
    void flush(std::uint32_t i) {
        const bool waiting = blocked_[i];
        while (pending_[i] > 0) {
            const std::size_t chunk = std::min<std::uint64_t>(pending_[i], payload_.size());
            const ssize_t n = ::send(fds_[i], payload_.data(), chunk, MSG_NOSIGNAL);
            if (n > 0) {
                pending_[i] -= static_cast<std::uint64_t>(n);
                if (static_cast<std::size_t>(n) < chunk) break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                drop(i);
                return;
            }
        }
        const bool wait_now = pending_[i] > 0;
        if (wait_now != waiting) {
            watch(i, EPOLL_CTL_MOD, wait_now ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
            blocked_[i] = wait_now;
        }
    }

    void receive(std::uint32_t i) {
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t n = ::recv(fds_[i], input_.data(), input_.size(), 0);
            if (n > 0) {
                if (measuring_) report_.bytes_read += static_cast<std::uint64_t>(n);
                if (static_cast<std::size_t>(n) < input_.size()) return;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                drop(i);
                return;
            }
        }
    }

    void snapshot(std::int64_t& wall, std::int64_t& user, std::int64_t& system) const {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        wall = now_ns();
        user = cpu_us(usage.ru_utime);
        system = cpu_us(usage.ru_stime);
    }

    void loop() {
        std::vector<epoll_event> events(max_events);
        std::uint64_t turn = 0;
        std::uint32_t next = 0;
        std::int64_t next_due = due_of(0, 0);
        bool writing = true;
        bool measured = false;
        std::int64_t wall0 = 0, user0 = 0, system0 = 0;
        for (;;) {
            std::int64_t now = now_ns();
            if (!measuring_ && !measured && now >= schedule_.start_ns) {
                snapshot(wall0, user0, system0);
                measuring_ = true;
            }
            if (measuring_ && now >= schedule_.end_ns) {
                std::int64_t wall1 = 0, user1 = 0, system1 = 0;
                snapshot(wall1, user1, system1);
                report_.wall_ns = wall1 - wall0;
                report_.user_us = user1 - user0;
                report_.system_us = system1 - system0;
                measuring_ = false;
                measured = true;
            }
            if (now >= schedule_.stop_ns) return;
            if (now >= schedule_.end_ns) writing = false;
            // A loop that falls behind does at most max_events writes
            // between two looks at its input, so that reading is not
            // starved by catching up.
            for (std::size_t writes = 0; writing && next_due <= now && writes < max_events;
                 ++writes) {
                if (next_due >= schedule_.end_ns) {
                    writing = false;
                    break;
                }
                if (fds_[next] >= 0) {
                    pending_[next] += bytes_;
                    flush(next);
                }
                if (++next == fds_.size()) {
                    next = 0;
                    ++turn;
                }
                next_due = due_of(turn, next);
            }
            std::int64_t wake = schedule_.stop_ns;
            if (writing) wake = std::min(wake, next_due);
            if (!measured) wake = std::min(wake, measuring_ ? schedule_.end_ns : schedule_.start_ns);
            now = now_ns();
            const int timeout =
                wake <= now ? 0 : static_cast<int>((wake - now + ns_per_ms - 1) / ns_per_ms);
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                           timeout);
            for (int e = 0; e < ready; ++e) {
                const std::uint32_t i = events[static_cast<std::size_t>(e)].data.u32;
                const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
                if (fds_[i] < 0) continue;
                if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) receive(i);
                if (fds_[i] >= 0 && (what & EPOLLOUT)) flush(i);
            }
        }
    }

    std::vector<int> fds_;
    std::vector<std::uint64_t> pending_;
    std::vector<bool> blocked_;
    std::uint32_t bytes_;
    Schedule schedule_;
    std::vector<char> payload_;
    std::vector<char> input_;
    int epoll_ = -1;
    bool measuring_ = false;
    SideReport report_;
};

// The body of one child process: runs its side and writes the report into
// the pipe to the parent. Never returns.
[[noreturn]] void run_child(std::vector<int> fds, std::uint32_t bytes, const Schedule& schedule,
                            int report_fd) {
    int status = 0;
    try {
        Side side(std::move(fds), bytes, schedule);
        const SideReport report = side.run();
        if (::write(report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) {
            status = 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "loopback_floor: %s\n", failure.what());
        status = 1;
    }
    std::fflush(stderr);
    ::_exit(status);
}

// Reads one report from a child, waiting at most until `deadline_ns`.
bool read_report(int fd, SideReport& report, std::int64_t deadline_ns) {
    char* into = reinterpret_cast<char*>(&report);
    std::size_t have = 0;
    while (have < sizeof report) {
        const std::int64_t left = deadline_ns - now_ns();
        if (left <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left / ns_per_ms + 1));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, into + have, sizeof report - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for a child; kills it first when it did not report.
bool reap(pid_t child, bool reported) {
    if (!reported) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double percent(std::int64_t cpu_us, std::int64_t wall_ns) {
    return wall_ns > 0 ? 100.0 * static_cast<double>(cpu_us) * 1000.0 / static_cast<double>(wall_ns)
                       : 0.0;
}

double mb_per_s(std::uint64_t bytes, std::int64_t wall_ns) {
    return wall_ns > 0 ? static_cast<double>(bytes) / 1e6 / (static_cast<double>(wall_ns) / 1e9)
                       : 0.0;
}

double share(std::uint64_t part, std::uint64_t whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void print_line(const FloorOptions& options, const SideReport& source, const SideReport& sink) {
    std::printf(
        "{\"event\":\"loopback_floor\",\"connections\":%u,\"duration_ms\":%u,\"up_bytes\":%u,"
        "\"down_bytes\":%u,\"period_ms\":%u,"
        "\"source_cpu_pct\":%.2f,\"source_user_pct\":%.2f,\"source_system_pct\":%.2f,"
        "\"sink_cpu_pct\":%.2f,\"sink_user_pct\":%.2f,\"sink_system_pct\":%.2f,"
        "\"up_mb_per_s\":%.3f,\"down_mb_per_s\":%.3f,"
        "\"up_delivered_ratio\":%.4f,\"down_delivered_ratio\":%.4f,\"connections_lost\":%llu}\n",
        options.connections, options.duration_ms, options.up_bytes, options.down_bytes,
        options.period_ms, percent(source.user_us + source.system_us, source.wall_ns),
        percent(source.user_us, source.wall_ns), percent(source.system_us, source.wall_ns),
        percent(sink.user_us + sink.system_us, sink.wall_ns), percent(sink.user_us, sink.wall_ns),
        percent(sink.system_us, sink.wall_ns), mb_per_s(sink.bytes_read, sink.wall_ns),
        mb_per_s(source.bytes_read, source.wall_ns), share(sink.bytes_read, source.bytes_due),
        share(source.bytes_read, sink.bytes_due),
        static_cast<unsigned long long>(source.lost + sink.lost));
}

int run(const FloorOptions& options) {
    // Both ends of every connection are open here until the fork.
    ensure_descriptors(2ULL * options.connections + 32, options.connections);
    std::vector<int> near;
    std::vector<int> far;
    connect_pairs(options.connections, near, far);

    Schedule schedule;
    schedule.period_ns = static_cast<std::int64_t>(options.period_ms) * ns_per_ms;
    const std::int64_t settle_ns = std::max<std::int64_t>(500 * ns_per_ms, 4 * schedule.period_ns);
    schedule.base_ns = now_ns();
    schedule.start_ns = schedule.base_ns + settle_ns;
    schedule.end_ns = schedule.start_ns + static_cast<std::int64_t>(options.duration_ms) * ns_per_ms;
    schedule.stop_ns = schedule.end_ns + drain_ns;

    std::fflush(stdout);
    std::fflush(stderr);
    int sink_pipe[2];
    if (::pipe2(sink_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t sink = ::fork();
    if (sink < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (sink == 0) {
        ::close(sink_pipe[0]);
        close_all(near);
        run_child(std::move(far), options.down_bytes, schedule, sink_pipe[1]);
    }
    ::close(sink_pipe[1]);
    close_all(far);

    int source_pipe[2];
    pid_t source = -1;
    if (::pipe2(source_pipe, O_CLOEXEC) == 0) {
        source = ::fork();
        if (source == 0) {
            ::close(source_pipe[0]);
            ::close(sink_pipe[0]);
            run_child(std::move(near), options.up_bytes, schedule, source_pipe[1]);
        }
        ::close(source_pipe[1]);
    }
    close_all(near);
    if (source < 0) {
        reap(sink, false);
        throw std::runtime_error("cannot start the source process");
    }

    const std::int64_t deadline = schedule.stop_ns + report_grace_ms * ns_per_ms;
    SideReport source_report;
    SideReport sink_report;
    const bool source_reported = read_report(source_pipe[0], source_report, deadline);
    const bool sink_reported = read_report(sink_pipe[0], sink_report, deadline);
    ::close(source_pipe[0]);
    ::close(sink_pipe[0]);
    const bool source_ok = reap(source, source_reported);
    const bool sink_ok = reap(sink, sink_reported);
    if (!source_ok || !sink_ok) {
        std::fprintf(stderr, "loopback_floor: the %s did not finish cleanly\n",
                     !source_ok && !sink_ok ? "source and the sink"
                     : !source_ok           ? "source"
                                            : "sink");
        return 1;
    }
    print_line(options, source_report, sink_report);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage(), stdout);
        return 0;
    }
    FloorOptions options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "loopback_floor: %s\n%s", failure.what(), usage());
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "loopback_floor: %s\n", failure.what());
        return 1;
    }
}
