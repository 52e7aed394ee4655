// ravo-view on a live stream: ravo-server with bots, ravo-client feeding
// ravo-view in a tmux session; the bots move between two captures.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process/process.hpp"
#include "tests/support/process/tmux_session.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using Screen = std::vector<std::string>;

struct Place {
    int row = -1;
    int col = -1;
    bool operator==(const Place&) const = default;
};

// Where `label` is written in the map part of a capture (left of the panel).
std::optional<Place> find_label(const Screen& screen, const std::string& label, int map_cols) {
    for (int row = 0; row < static_cast<int>(screen.size()); ++row) {
        const std::string& line = screen[row];
        for (std::size_t at = line.find(label); at != std::string::npos; at = line.find(label, at + 1)) {
            const bool whole = at + label.size() >= line.size() || line[at + label.size()] == ' ';
            if (whole && static_cast<int>(at + label.size()) <= map_cols) {
                return Place{row, static_cast<int>(at)};
            }
        }
    }
    return std::nullopt;
}

TEST(LiveMap, BotsMoveBetweenTwoCaptures) {
    if (test::tmux_program().empty()) {
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    }
    test::BackgroundProcess server(RAVO_BIN_DIR "/ravo-server", {"--port", "0", "--bots", "3"});
    const auto listening = server.read_line(10s);
    ASSERT_TRUE(listening) << server.err();
    const std::string port = std::to_string(nlohmann::json::parse(*listening)["port"].get<int>());

    test::TmuxSession tmux("'" RAVO_BIN_DIR "/ravo-client' --port " + port +
                               " --shared-world 1 --duration-ms 30000 | '" RAVO_BIN_DIR "/ravo-view'",
                           120, 40);
    constexpr int map_cols = 88;
    const auto first = tmux.wait_for(
        [](const Screen& s) {
            return find_label(s, "#1", map_cols) && test::screen_text(s).find("state    active") !=
                                                            std::string::npos;
        },
        15s);
    ASSERT_TRUE(first) << test::screen_text(tmux.capture());
    const Place start = *find_label(*first, "#1", map_cols);

    // Bots walk 10 units per second; the view's scale is a few units per cell.
    // Without a login the server sends no player names: the label is the entity id.
    const auto moved = tmux.wait_for(
        [&](const Screen& s) {
            const auto now = find_label(s, "#1", map_cols);
            return now && !(*now == start) &&
                   test::screen_text(s).find("players  4 (3 remote)") != std::string::npos;
        },
        15s);
    ASSERT_TRUE(moved) << "before:\n" << test::screen_text(*first) << "after:\n"
                       << test::screen_text(tmux.capture());
    tmux.send_keys({"q"});
}

} // namespace
} // namespace ravo
