// The floor under the CPU figures of bench/run --swarm: what the kernel
// alone charges for the loopback traffic of a load test. Two bare loops,
// each in its own process, joined by N TCP connections over 127.0.0.1
// (ephemeral port), with nothing else in them:
//   - the source (ravo-swarm's side) writes --up-bytes (a ClientState
//     record frame) on each connection every --period-ms;
//   - the sink (ravo-server's side) writes --down-bytes (one tick with 31
//     visible players) on each connection every --period-ms.
// Both read everything that arrives, on non-blocking sockets with
// TCP_NODELAY, in one of two designs (--design):
//   - spread (the default): one epoll loop per side; the writes of one
//     period are spread over it (connection i is due at i/N of the period)
//     and each loop waits in epoll_wait until its next due write, reading
//     whatever arrives meanwhile;
//   - burst, the cheapest honest way to carry the same traffic: every write
//     of a period in one burst at its start (the source's half a period
//     after the sink's), input taken once per period (what arrived since
//     the boundary before), through io_uring where the
//     kernel lets it (single issuer, deferred task work, multishot receives
//     into a ring of provided buffers, one io_uring_enter per period) and
//     otherwise through epoll (one recv and one send per connection and
//     period), on --threads loops per side.
// After a settle of a few periods, each process measures its own CPU time
// (getrusage) over --duration-ms; the parent prints one line:
//
//   {"event":"loopback_floor","connections":N,"duration_ms":D,...,
//    "source_cpu_pct":X,"source_user_pct":X,"source_system_pct":X,
//    "sink_cpu_pct":X,"sink_user_pct":X,"sink_system_pct":X,
//    "up_mb_per_s":X,"down_mb_per_s":X,"up_delivered_ratio":X,
//    "down_delivered_ratio":X,"connections_lost":N}
//
// and in the burst design with ,"design":"burst","threads":T,"io":"uring"
// (or "epoll") before the closing brace. Percentages are of one core (a
// side on two threads may pass 100). A delivered ratio is the bytes one
// side received in the window over the bytes the other side was due to
// write in it: below 1 the loopback did not keep up.
//
//   loopback_floor [--connections N] [--duration-ms D] [--up-bytes B]
//                  [--down-bytes B] [--period-ms P] [--design spread|burst]
//                  [--threads T] [--io auto|uring|epoll]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor/loopback_floor_burst.hpp"
#include "bench/floor/loopback_floor_schedule.hpp"
#include "bench/floor/loopback_floor_side.hpp"
#include "bench/floor/loopback_floor_spread.hpp"
#include "bench/floor/loopback_floor_uring.hpp"
#include "shared/net/io_choice.hpp"
#include "shared/net/uring/uring_probe.hpp"
#include "shared/text/parse_number.hpp"

namespace {

using namespace ravo::bench;

// Time for the drain at the end (reads only) and for the report to arrive.
constexpr std::int64_t drain_ns = 200 * ns_per_ms;
constexpr std::int64_t report_grace_ms = 5000;

enum class Design { spread, burst };
using ravo::net::IoChoice;

struct FloorOptions {
    std::uint32_t connections = 1000;
    std::uint32_t duration_ms = 10000;
    std::uint32_t up_bytes = 70;
    std::uint32_t down_bytes = 3400;
    std::uint32_t period_ms = 50;
    Design design = Design::spread;
    std::uint32_t threads = 1;
    bool threads_given = false;
    IoChoice io = IoChoice::automatic;
    bool io_given = false;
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
           "                      [--down-bytes B] [--period-ms P] [--design spread|burst]\n"
           "                      [--threads T] [--io auto|uring|epoll]\n"
           "defaults: 1000 connections, 10000 ms, 70 bytes up and 3400 down every 50 ms,\n"
           "the spread design; --threads (default 1) and --io (default auto: io_uring\n"
           "where the kernel lets it, else epoll) are the burst design's\n";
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
        } else if (name == "--design") {
            if (value == "spread") {
                options.design = Design::spread;
            } else if (value == "burst") {
                options.design = Design::burst;
            } else {
                refuse(name, "spread or burst, not '" + value + "'");
            }
        } else if (name == "--threads") {
            options.threads = number(name, value, 1, 64);
            options.threads_given = true;
        } else if (name == "--io") {
            const std::optional<IoChoice> choice = ravo::net::io_choice_named(value);
            if (!choice) refuse(name, "auto, uring or epoll, not '" + value + "'");
            options.io = *choice;
            options.io_given = true;
        } else {
            refuse(name, "unknown option (see --help)");
        }
    }
    if (options.design == Design::spread && options.threads_given) {
        refuse("--threads", "only with --design burst (the spread design has one loop per side)");
    }
    if (options.design == Design::spread && options.io_given) {
        refuse("--io", "only with --design burst (the spread design runs on epoll)");
    }
    if (options.threads > options.connections) {
        refuse("--threads", "at most as many as --connections (" +
                                std::to_string(options.connections) + ")");
    }
    return options;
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

// How one side runs: its design, what it writes per connection and period,
// what the other side writes, and (burst design) its threads and I/O.
struct SidePlan {
    Design design = Design::spread;
    BurstPlan burst;
};

// The body of one child process: runs its side and writes the report into
// the pipe to the parent. Never returns.
[[noreturn]] void run_child(std::vector<int> fds, const SidePlan& plan,
                            const FloorSchedule& schedule, int report_fd) {
    int status = 0;
    try {
        const SideReport report =
            plan.design == Design::spread
                ? run_spread_side(std::move(fds), plan.burst.bytes, schedule)
                : run_burst_side(std::move(fds), plan.burst, schedule);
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

void print_line(const FloorOptions& options, bool uring, const SideReport& source,
                const SideReport& sink) {
    std::printf(
        "{\"event\":\"loopback_floor\",\"connections\":%u,\"duration_ms\":%u,\"up_bytes\":%u,"
        "\"down_bytes\":%u,\"period_ms\":%u,"
        "\"source_cpu_pct\":%.2f,\"source_user_pct\":%.2f,\"source_system_pct\":%.2f,"
        "\"sink_cpu_pct\":%.2f,\"sink_user_pct\":%.2f,\"sink_system_pct\":%.2f,"
        "\"up_mb_per_s\":%.3f,\"down_mb_per_s\":%.3f,"
        "\"up_delivered_ratio\":%.4f,\"down_delivered_ratio\":%.4f,\"connections_lost\":%llu",
        options.connections, options.duration_ms, options.up_bytes, options.down_bytes,
        options.period_ms, percent(source.user_us + source.system_us, source.wall_ns),
        percent(source.user_us, source.wall_ns), percent(source.system_us, source.wall_ns),
        percent(sink.user_us + sink.system_us, sink.wall_ns), percent(sink.user_us, sink.wall_ns),
        percent(sink.system_us, sink.wall_ns), mb_per_s(sink.bytes_read, sink.wall_ns),
        mb_per_s(source.bytes_read, source.wall_ns), share(sink.bytes_read, source.bytes_due),
        share(source.bytes_read, sink.bytes_due),
        static_cast<unsigned long long>(source.lost + sink.lost));
    if (options.design == Design::burst) {
        std::printf(",\"design\":\"burst\",\"threads\":%u,\"io\":\"%s\"", options.threads,
                    uring ? "uring" : "epoll");
    }
    std::printf("}\n");
}

// Whether the burst design runs through io_uring: where the kernel lets
// it, unless epoll is asked for; refused outright when io_uring is asked
// for and cannot be had.
bool choose_uring(const FloorOptions& options) {
    if (options.design != Design::burst || options.io == IoChoice::epoll) return false;
    const std::string refusal = ravo::net::uring_refusal();
    if (refusal.empty()) return true;
    if (options.io == IoChoice::uring) throw std::runtime_error("io_uring refused: " + refusal);
    std::fprintf(stderr, "loopback_floor: io_uring refused (%s), the bursts go through epoll\n",
                 refusal.c_str());
    return false;
}

int run(const FloorOptions& options) {
    const bool uring = choose_uring(options);
    // Both ends of every connection are open here until the fork.
    ensure_descriptors(2ULL * options.connections + 32, options.connections);
    std::vector<int> near;
    std::vector<int> far;
    connect_pairs(options.connections, near, far);

    FloorSchedule schedule;
    schedule.period_ns = static_cast<std::int64_t>(options.period_ms) * ns_per_ms;
    const std::int64_t settle_ns = std::max<std::int64_t>(500 * ns_per_ms, 4 * schedule.period_ns);
    schedule.base_ns = now_ns();
    schedule.start_ns = schedule.base_ns + settle_ns;
    schedule.end_ns = schedule.start_ns + static_cast<std::int64_t>(options.duration_ms) * ns_per_ms;
    schedule.stop_ns = options.design == Design::spread ? schedule.end_ns + drain_ns
                                                        : burst_stop(schedule, drain_ns);
    // In the burst design the source's bursts come half a period after the
    // sink's, like a load test's answers between two ticks of the server.
    FloorSchedule source_schedule = schedule;
    if (options.design == Design::burst) source_schedule.phase_ns = burst_lag(schedule);
    SidePlan source_plan;
    source_plan.design = options.design;
    source_plan.burst = {options.up_bytes, options.down_bytes, options.threads, uring};
    SidePlan sink_plan = source_plan;
    sink_plan.burst.bytes = options.down_bytes;
    sink_plan.burst.incoming_bytes = options.up_bytes;

    std::fflush(stdout);
    std::fflush(stderr);
    int sink_pipe[2];
    if (::pipe2(sink_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t sink = ::fork();
    if (sink < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (sink == 0) {
        ::close(sink_pipe[0]);
        close_all(near);
        run_child(std::move(far), sink_plan, schedule, sink_pipe[1]);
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
            run_child(std::move(near), source_plan, source_schedule, source_pipe[1]);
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
    print_line(options, uring, source_report, sink_report);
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
