// One load test across five hosts, on one machine: ravo-server in one
// network namespace and the four segments of one ravo-swarm test in four
// others. Each host has its own VDE switch (vde2) with its tap as a port;
// each swarm host's switch is joined to the server host's switch by a
// wirefilter plugged into both, which holds every frame 20 ms ± 5 ms in
// each direction, and one of them also loses 1 % of its frames (the
// kernel's own delay queue, netem, is not built into every kernel, this
// machine's among them; wirefilter runs in user space anywhere). The
// server's host is plugged into its switch directly, so a round trip
// crosses one delayed link twice: about 40 ms, where loopback takes well
// under 1 ms. A wirefilter keeps its frames in order, so a frame drawn a
// short delay waits for the longer one before it: on these busy links the
// round-trip p50 comes out at 44-51 ms (43 ms with reordering allowed, -N).
//
//   server ns: ravo-server, vde_switch with its tap (10.77.0.1)
//   swarm ns i: ravo-swarm --segment i/4, vde_switch with its tap
//               (10.77.0.11 + i), wirefilter -v its switch:the server's
//
// The wirefilter takes its frames as datagrams from both switches' own
// plugs: a chain of stream pipes (dpipe vde_plug = wirefilter = vde_plug)
// was seen to move bytes inside a frame on a loaded machine, where TCP's
// checksum cannot see it.
//
// Needs root, iproute2 and vde2 (scripts/install-deps.sh test); skipped
// with the reason otherwise. Everything it makes (namespaces, the switches,
// the taps, the wirefilters, the programs in the namespaces) is removed by
// VirtualHosts' destructor whatever the outcome, and namespaces left by a
// run that was killed are removed by the next run.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/event_lines.hpp"
#include "tests/support/process/process.hpp"
#include "tests/support/process/server_process.hpp"
#include "tests/support/swarm_summary.hpp"
#include "tests/support/test_certs.hpp"
#include "tests/support/swarm_io.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string swarm = test::swarm_program();
const std::string server_program = std::string(RAVO_BIN_DIR) + "/ravo-server";

// Names of the namespaces this program makes: the prefix, its process id,
// a dash. A namespace of this form whose process is gone was left by a run
// that was killed.
const std::string namespace_prefix = "ravo-x";

// The absolute path of a system program, or empty when it is not installed.
std::string system_program(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

const std::string ip = system_program("ip");

test::ProcessResult run_ip(const std::vector<std::string>& args) {
    return test::run_process(ip, args, std::nullopt, 10s);
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<pid_t> pids_in(const std::string& name) {
    std::vector<pid_t> pids;
    for (const std::string& pid : words_of(run_ip({"netns", "pids", name}).out)) {
        pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return pids;
}

// The parent of a running process, or 0.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) return 0;
    std::istringstream rest(line.substr(end_of_name + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Ends every process in the namespace and removes it: a namespace still in
// use would outlive its name. The processes whose parent is there too go
// first, so that their parent reaps them; then SIGTERM, and SIGKILL for
// what is still there after 2 s.
void remove_namespace(const std::string& name) {
    for (const int round : {0, 1, 2}) {
        for (int i = 0; i < 100; ++i) {
            const std::vector<pid_t> pids = pids_in(name);
            std::vector<pid_t> targets;
            for (const pid_t pid : pids) {
                if (round > 0 || std::find(pids.begin(), pids.end(), parent_of(pid)) != pids.end()) {
                    targets.push_back(pid);
                }
            }
            if (targets.empty()) break;
            if (i == 0) {
                for (const pid_t pid : targets) ::kill(pid, round == 2 ? SIGKILL : SIGTERM);
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    run_ip({"netns", "delete", name});
}

// Removes the namespaces of earlier runs of this program that were killed
// before they could remove their own.
void remove_stale_namespaces() {
    for (const std::string& line : test::split_lines(run_ip({"netns", "list"}).out)) {
        const std::string name = line.substr(0, line.find(' '));
        if (!name.starts_with(namespace_prefix)) continue;
        const std::string digits = name.substr(namespace_prefix.size(),
                                               name.find('-', namespace_prefix.size()) -
                                                   namespace_prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (::kill(static_cast<pid_t>(std::stol(digits)), 0) != 0 && errno == ESRCH) {
            remove_namespace(name);
        }
    }
}

// Why this machine cannot run the test, or empty when it can.
std::string why_no_virtual_hosts() {
    if (::geteuid() != 0) return "making network namespaces needs root";
    if (ip.empty()) return "no ip command (iproute2)";
    for (const char* tool : {"vde_switch", "wirefilter"}) {
        if (system_program(tool).empty()) {
            return std::string("no ") + tool + ": vde2 is not installed (scripts/install-deps.sh "
                                               "test installs it)";
        }
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun for tap devices";
    const std::string probe = namespace_prefix + std::to_string(::getpid()) + "-probe";
    const auto made = run_ip({"netns", "add", probe});
    if (made.exit_status != 0) return "ip netns add fails here: " + made.err;
    remove_namespace(probe);
    return {};
}

// Network namespaces on one VDE switch, and what runs in them to keep the
// network up. The destructor ends every process in the namespaces (the
// programs under test too) and removes the namespaces; their taps go with
// the processes that hold them.
class VirtualHosts {
public:
    explicit VirtualHosts(const std::filesystem::path& folder)
        : prefix_(namespace_prefix + std::to_string(::getpid()) + "-"),
          folder_(folder),
          switch_dir_((folder / "switch").string()) {}

    ~VirtualHosts() {
        for (auto name = names_.rbegin(); name != names_.rend(); ++name) {
            remove_namespace(*name);
        }
        processes_.clear();
    }

    VirtualHosts(const VirtualHosts&) = delete;
    VirtualHosts& operator=(const VirtualHosts&) = delete;

    // The server's host: its tap is a port of the switch every other host
    // is joined to. Returns the namespace's name.
    std::string add_switch_host(const std::string& host, const std::string& address) {
        const std::string name = add_namespace(host);
        start_switch(name, switch_dir_);
        configure(name, address);
        return name;
    }

    // A host whose own switch (with its tap) is joined to the server's
    // switch through a wirefilter with `filter` (its options). Returns the
    // namespace's name.
    std::string add_filtered_host(const std::string& host, const std::string& address,
                                  const std::vector<std::string>& filter) {
        const std::string name = add_namespace(host);
        const std::string own_switch = (folder_ / ("switch-" + host)).string();
        start_switch(name, own_switch);
        std::vector<std::string> line = {system_program("wirefilter"), "--vde-plug",
                                         own_switch + ":" + switch_dir_};
        line.insert(line.end(), filter.begin(), filter.end());
        start(name, line);
        configure(name, address);
        return name;
    }

    // The arguments that run `program` with `args` in namespace `name`
    // (for the ip command).
    static std::vector<std::string> in_namespace(const std::string& name,
                                                 const std::string& program,
                                                 const std::vector<std::string>& args) {
        std::vector<std::string> line = {"netns", "exec", name, program};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }

    // The TCP segments the namespace's kernel sent again (a lost segment
    // or acknowledgement), or -1 when they cannot be read.
    static long tcp_retransmitted(const std::string& name) {
        const auto snmp = run_ip(in_namespace(name, "/bin/cat", {"/proc/net/snmp"}));
        std::vector<std::vector<std::string>> tcp;
        for (const std::string& line : test::split_lines(snmp.out)) {
            if (line.starts_with("Tcp:")) tcp.push_back(words_of(line));
        }
        if (tcp.size() != 2 || tcp[0].size() != tcp[1].size()) return -1;
        for (std::size_t i = 0; i < tcp[0].size(); ++i) {
            if (tcp[0][i] == "RetransSegs") return std::stol(tcp[1][i]);
        }
        return -1;
    }

private:
    std::string add_namespace(const std::string& host) {
        const std::string name = prefix_ + host;
        const auto made = run_ip({"netns", "add", name});
        if (made.exit_status != 0) {
            throw std::runtime_error("ip netns add " + name + ": " + made.err);
        }
        names_.push_back(name);
        must(run_ip({"-n", name, "link", "set", "lo", "up"}), "loopback up");
        // VDE's programs pass frames to each other as datagrams on local
        // sockets, which hold 10 datagrams by default: a burst of frames
        // (a world frame to every session of a host at once) would lose
        // some on links meant to lose none. The limit counts per namespace,
        // for the sockets made after it is set.
        must(run_ip(in_namespace(name, "/bin/sh",
                                 {"-c", "echo 1024 > /proc/sys/net/unix/max_dgram_qlen"})),
             "datagram queue of " + name);
        return name;
    }

    // Runs a program in the namespace for as long as the hosts exist; its
    // standard input stays open (vde_switch ends at the end of its input).
    void start(const std::string& name, const std::vector<std::string>& line) {
        processes_.push_back(std::make_unique<test::BackgroundProcess>(
            ip, in_namespace(name, line[0], {line.begin() + 1, line.end()})));
    }

    // A switch in the namespace with its tap as a port, its control socket
    // in `dir`.
    void start_switch(const std::string& name, const std::string& dir) {
        start(name, {system_program("vde_switch"), "--sock", dir, "--tap", "vde0"});
        wait_until("the control socket of " + dir,
                   [&] { return std::filesystem::exists(dir + "/ctl"); });
    }

    // Gives the namespace's tap (once its switch has made it) the address.
    void configure(const std::string& name, const std::string& address) {
        wait_until("the tap of " + name, [&] {
            return run_ip({"-n", name, "link", "show", "vde0"}).exit_status == 0;
        });
        must(run_ip({"-n", name, "address", "add", address + "/24", "dev", "vde0"}),
             "address of " + name);
        must(run_ip({"-n", name, "link", "set", "vde0", "up"}), "tap of " + name + " up");
    }

    template <typename Ready>
    static void wait_until(const std::string& what, Ready ready) {
        for (int i = 0; i < 250; ++i) {
            if (ready()) return;
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("not there within 5 s: " + what);
    }

    static void must(const test::ProcessResult& result, const std::string& what) {
        if (result.exit_status != 0) throw std::runtime_error(what + ": " + result.err);
    }

    std::string prefix_;
    std::filesystem::path folder_;
    std::string switch_dir_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<test::BackgroundProcess>> processes_;
};

std::string bot_name(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "bot-%04d", index);
    return name;
}

// A data directory with the accounts bot-0000 ... for `count` sessions.
std::string bot_data(const test::ScratchDir& scratch, int count) {
    const std::filesystem::path data = scratch.path() / "bots";
    std::filesystem::create_directory(data);
    std::ofstream accounts(data / "accounts");
    for (int i = 0; i < count; ++i) accounts << bot_name(i) << " open\n";
    return data.string();
}

std::uint64_t failures_counted(const json& summary) {
    std::uint64_t counted = 0;
    for (const auto& [text, count] : summary["failures"].items()) counted += count.get<std::uint64_t>();
    return counted;
}

// A round trip over one link delayed 20 ms ± 5 ms each way: at least 30 ms,
// about 40 ms, more when frames wait behind slower ones in the filter's
// order or for a slow program: 47 ms measured alone, up to 59 ms with
// sanitizer builds on a machine busy with other tests. Loopback, and the
// same hosts without the delay, give 0 or 1 ms.
constexpr std::uint64_t rtt_p50_low_ms = 30;
constexpr std::uint64_t rtt_p50_high_ms = 100;

TEST(SwarmAcrossHostsTest, FourSegmentsOverDelayedLinksMergeIntoOneTest) {
    if (const std::string why = why_no_virtual_hosts(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    remove_stale_namespaces();

    constexpr int segments = 4;
    constexpr int sessions = 100;
    constexpr int lossy = 3;  // the segment whose link also loses 1 % of its frames
    const std::string server_address = "10.77.0.1";
    auto swarm_address = [](int i) { return "10.77.0.1" + std::to_string(i + 1); };

    test::ScratchDir scratch;
    VirtualHosts hosts(scratch.path());
    const std::string server_host = hosts.add_switch_host("server", server_address);
    std::vector<std::string> swarm_hosts;
    for (int i = 0; i < segments; ++i) {
        std::vector<std::string> filter = {"-d", "20+5"};
        if (i == lossy) filter.insert(filter.end(), {"-l", "1"});
        swarm_hosts.push_back(
            hosts.add_filtered_host("swarm" + std::to_string(i), swarm_address(i), filter));
    }

    // Each segment's 25 sessions come from its own address, so the server's
    // limit of connections not yet joined per address (8) is raised to hold
    // a whole segment's ramp, and so is its limit of players per address
    // (16) to hold a whole segment. The server stops by itself after the test's
    // time limit even when this program is killed before it can stop it.
    test::ServerProcess server(
        ip, scratch.path() / "server.jsonl",
        VirtualHosts::in_namespace(server_host, server_program,
                                   {"--host", server_address, "--capacity", "200", "--data",
                                    bot_data(scratch, sessions), "--unjoined-per-address",
                                    "32", "--players-per-address", "32", "--duration-ms", "120000"}));

    // The four segments at once, each in its own host, for 10 s each
    // session. The same limits for all (the merge requires it): a few
    // failures may come from the lossy link, and are counted.
    std::vector<std::string> files;
    std::vector<std::unique_ptr<test::BackgroundProcess>> parts;
    for (int i = 0; i < segments; ++i) {
        files.push_back(scratch.file("part-" + std::to_string(i) + ".json"));
        parts.push_back(std::make_unique<test::BackgroundProcess>(
            ip, VirtualHosts::in_namespace(
                    swarm_hosts[i], swarm,
                    {"--host", server_address, "--port", server.port(), "--sessions",
                     std::to_string(sessions), "--segment",
                     std::to_string(i) + "/" + std::to_string(segments), "--login-prefix",
                     "bot-", "--shared-world", "1", "--commands", "who", "--duration-ms",
                     "10000", "--ramp-per-second", "50", "--summary", files.back(),
                     "--max-failed-sessions", "10%", "--max-failed-checks", "10%"})));
    }
    for (int i = 0; i < segments; ++i) {
        const auto result = parts[i]->wait(90s);
        ASSERT_FALSE(result.timed_out) << "segment " << i << ": " << result.err;
        ASSERT_EQ(result.exit_status, 0) << "segment " << i << ": " << result.err;
    }
    std::vector<long> retransmitted;
    for (const std::string& host : swarm_hosts) {
        retransmitted.push_back(VirtualHosts::tcp_retransmitted(host));
    }
    const long server_retransmitted = VirtualHosts::tcp_retransmitted(server_host);

    std::vector<std::string> merge_args = {"merge"};
    merge_args.insert(merge_args.end(), files.begin(), files.end());
    const auto merging = test::run_process(swarm, merge_args);
    ASSERT_EQ(merging.exit_status, 0) << merging.err;
    const json merged = test::summary_of(merging.out);

    // Each segment ran its own quarter, and every failure it had is
    // counted by its reason; the links without loss lost no session.
    std::uint64_t joined = 0;
    std::uint64_t failed = 0;
    std::uint64_t rtt_count = 0;
    std::uint64_t logins_ok = 0;
    json failures = json::object();
    for (int i = 0; i < segments; ++i) {
        const json part = test::summary_of(test::read_file(files[i]));
        SCOPED_TRACE("segment " + std::to_string(i) + ": " + part.dump());
        EXPECT_EQ(part["segments"], json({std::to_string(i) + "/" + std::to_string(segments)}));
        EXPECT_EQ(part["test_sessions"], sessions);
        EXPECT_EQ(part["sessions"], sessions / segments);
        EXPECT_EQ(part["started"], sessions / segments);
        EXPECT_EQ(part["ended"].get<int>() + part["failed"].get<int>(), sessions / segments);
        EXPECT_EQ(part["failed"].get<std::uint64_t>(), failures_counted(part));
        if (i != lossy) {
            EXPECT_EQ(part["failed"], 0);
            EXPECT_EQ(part["joined"], sessions / segments);
        }
        // Every segment's round trips show its link's delay.
        EXPECT_GE(part["rtt_ms"]["p50"].get<std::uint64_t>(), rtt_p50_low_ms);
        EXPECT_LE(part["rtt_ms"]["p50"].get<std::uint64_t>(), rtt_p50_high_ms);
        joined += part["joined"].get<std::uint64_t>();
        failed += part["failed"].get<std::uint64_t>();
        rtt_count += part["rtt_ms"]["count"].get<std::uint64_t>();
        logins_ok += part["checks"]["login"]["ok"].get<std::uint64_t>();
        for (const auto& [text, count] : part["failures"].items()) {
            failures[text] = failures.value(text, 0) + count.get<int>();
        }
        std::cout << "segment " << i << "/" << segments << " from " << swarm_address(i)
                  << (i == lossy ? " (20+5 ms, 1 % loss)" : " (20+5 ms)") << ": joined "
                  << part["joined"] << ", failed " << part["failed"] << " "
                  << part["failures"].dump() << ", rtt p50/p95/p99/max "
                  << part["rtt_ms"]["p50"] << "/" << part["rtt_ms"]["p95"] << "/"
                  << part["rtt_ms"]["p99"] << "/" << part["rtt_ms"]["max"]
                  << " ms, TCP segments sent again " << retransmitted[i] << "\n";
    }

    // The merge is the one test of 100 sessions, each counted once.
    EXPECT_EQ(merged["test_sessions"], sessions);
    EXPECT_EQ(merged["sessions"], sessions);
    EXPECT_EQ(merged["started"], sessions);
    EXPECT_EQ(merged["ended"].get<int>() + merged["failed"].get<int>(), sessions) << merged;
    EXPECT_EQ(merged["segments"], json({"0/4", "1/4", "2/4", "3/4"}));
    EXPECT_EQ(merged["joined"], joined);
    EXPECT_EQ(merged["failed"], failed);
    EXPECT_EQ(merged["failures"], failures);
    EXPECT_EQ(merged["failed"].get<std::uint64_t>(), failures_counted(merged));
    EXPECT_EQ(merged["rtt_ms"]["count"], rtt_count);
    EXPECT_EQ(merged["passed"], true) << merged;
    // Its round trips, and the "who" checks (one round trip each), show
    // the delay.
    EXPECT_GE(merged["rtt_ms"]["p50"].get<std::uint64_t>(), rtt_p50_low_ms) << merged["rtt_ms"];
    EXPECT_LE(merged["rtt_ms"]["p50"].get<std::uint64_t>(), rtt_p50_high_ms) << merged["rtt_ms"];
    const json& who = merged["checks"]["who"]["latency_ms"];
    EXPECT_GE(who["p50"].get<std::uint64_t>(), rtt_p50_low_ms) << who;
    EXPECT_LE(who["p50"].get<std::uint64_t>(), rtt_p50_high_ms) << who;
    std::cout << "merged: sessions " << merged["sessions"] << ", joined " << merged["joined"]
              << ", failed " << merged["failed"] << " " << merged["failures"].dump()
              << ", rtt p50/p95/p99/max " << merged["rtt_ms"]["p50"] << "/"
              << merged["rtt_ms"]["p95"] << "/" << merged["rtt_ms"]["p99"] << "/"
              << merged["rtt_ms"]["max"] << " ms, who p50 " << who["p50"]
              << " ms; the server's TCP segments sent again " << server_retransmitted << "\n";

    // The loss is real, and on the lossy link only: its host sent segments
    // again, more than any host on a link without loss.
    EXPECT_GT(retransmitted[lossy], 0);
    for (int i = 0; i < segments; ++i) {
        if (i != lossy) {
            EXPECT_LT(retransmitted[i], retransmitted[lossy]) << "segment " << i;
        }
    }

    // The server saw every session of the test log in once at most, from
    // the host of its segment, and none twice: the segments split the one
    // test between them.
    std::map<std::uint64_t, std::string> address_of;
    std::map<std::string, int> logins;
    const auto events = test::parse_events([&] {
        std::string text;
        for (const std::string& line : server.stop()) text += line + "\n";
        return text;
    }());
    for (const json& event : events) {
        if (event["event"] == "joined") {
            const std::string address = event["address"];
            address_of[event["connection"].get<std::uint64_t>()] =
                address.substr(0, address.find(':'));
        }
    }
    for (const json& event : events) {
        if (event["event"] != "login" || !event["ok"].get<bool>()) continue;
        const std::string account = event["account"];
        ++logins[account];
        const int index = std::stoi(account.substr(4));
        EXPECT_EQ(address_of[event["connection"].get<std::uint64_t>()],
                  swarm_address(index % segments))
            << account;
    }
    EXPECT_EQ(logins.size(), logins_ok);
    for (int i = 0; i < sessions; ++i) {
        if (i % segments != lossy) {
            EXPECT_EQ(logins[bot_name(i)], 1) << bot_name(i);
        }
        EXPECT_LE(logins[bot_name(i)], 1) << bot_name(i);
    }
}

} // namespace
} // namespace ravo
