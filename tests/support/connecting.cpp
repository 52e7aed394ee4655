#include "tests/support/connecting.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace ravo::test {
namespace {

// The inode numbers of the sockets among the program's descriptors.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
            // Cuts off the 8 characters before the number and the bracket after it: "socket:[123]"
            // has 12, so 12 - 9 = 3 are kept.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

bool connecting(pid_t pid, int port) {
    const std::set<std::string> inodes = socket_inodes(pid);
    if (inodes.empty()) {
        return false;
    }
    char remote[32];
    // The table prints the address as a little-endian hexadecimal word; port 8080 becomes 1F90.
    std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(port));
    // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 02 is SYN_SENT. The table covers the whole network namespace, so the inode must
        // show that the socket is this process's.
        if (peer == remote && state == "02" && inodes.count(inode) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool wait_until_connecting(pid_t pid, int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int turn = 0; turn < 100000; ++turn) {
        if (connecting(pid, port)) {
            return true;
        }
        // Checked after the look, so even a limit of zero gets one.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace ravo::test
