// ravo-view in a real terminal: a detached tmux session of 120 x 40 cells,
// read back with capture-pane.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certs.hpp"
#include "tests/support/tmux_session.hpp"

namespace ravo {
namespace {

using namespace std::chrono_literals;
using test::cell;
using test::text_at;
using Screen = std::vector<std::string>;

const std::string view_program = RAVO_BIN_DIR "/ravo-view";

// A recorded session whose world spans x -40..40 and y -20..20: four
// players on the compass points around the local avatar at the origin, a
// parked vehicle and a driven one, a line that is not JSON and an event the
// viewer does not know.
const std::string recorded_layout = R"({"event":"adapter","name":"marker","capabilities":1}
{"event":"active","session":5,"entity":9,"player":1000001,"frame":"1","epoch":"2","awaiting_world":true,"join_ms":3}
{"event":"tls","secure":false,"verified":false,"peer_pin":""}
{"event":"sent","request":0,"text":"[redacted]"}
{"event":"login","request":0,"ok":true,"text":"welcome demo"}
{"event":"rtt","ms":2,"smoothed_ms":2,"samples":1,"lost":0}
this line is not JSON
{"event":"teleport","x":1}
{"event":"local_pose","sample_ms":100,"world":1,"x":0,"y":0,"heading":90}
{"event":"remote","entity":1,"generation":1,"x":40,"y":0,"player_name":"east","z":0,"frame":1,"heading":90}
{"event":"remote","entity":2,"generation":1,"x":0,"y":20,"player_name":"north","z":0,"frame":1,"heading":0}
{"event":"remote","entity":3,"generation":1,"x":0,"y":-20,"player_name":"south","z":0,"frame":1,"heading":180}
{"event":"remote","entity":4,"generation":1,"x":-40,"y":0,"player_name":"west","z":0,"frame":1,"heading":-90}
{"event":"vehicle","entity":6,"spawn":"1","model_key":4097,"controlled":false,"bound":true,"x":20,"y":-10,"z":0,"heading":0,"pitch":0,"roll":0,"speed":0,"samples":1,"latest_tick":7,"render_tick":3}
{"event":"vehicle","entity":7,"spawn":"1","model_key":4098,"controlled":true,"bound":true,"x":-20,"y":10,"z":0,"heading":0,"pitch":0,"roll":0,"speed":12.5,"samples":1,"latest_tick":7,"render_tick":3}
{"event":"notice","text":"demo: hello"}
{"event":"leaving","reason":"duration"}
{"event":"stopped","bindings":0}
)";

bool contains(const Screen& screen, const std::string& text) {
    return test::screen_text(screen).find(text) != std::string::npos;
}

class TerminalMap : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::tmux_program().empty()) {
            GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
        }
    }
};

TEST_F(TerminalMap, ARecordedLayoutPutsGlyphsAndNamesAtTheirCells) {
    test::ScratchDir dir;
    const std::string stream = dir.write("layout.jsonl", recorded_layout);
    test::TmuxSession tmux("'" + view_program + "' '" + stream + "'", 120, 40);

    // The map is the 88 columns left of the panel, all 40 rows; the world's
    // centre (the origin) is its centre cell, x grows to the right, y up,
    // and a row is two columns tall.
    struct Mark {
        int row, col;
        char glyph;
        std::string label;
    };
    const std::vector<Mark> marks = {
        {20, 44, '@', "you"},     {20, 80, '>', "east"},   {10, 44, '^', "north"},
        {29, 44, 'v', "south"},   {20, 7, '<', "west"},    {24, 62, '#', "#6"},
        {15, 25, '%', "#7 12.5"},
    };
    const std::vector<std::string> panel = {
        "state    stopped", "rtt      2 ms (avg 2)", "players  5 (4 remote)",
        "vehicles 2 (1 driven)", "skipped  1 not JSON, 1 unknown", "login ok: welcome demo",
        "notice: demo: hello", "lines    18", "end of input"};
    auto complete = [&](const Screen& s) {
        for (const Mark& m : marks) {
            if (cell(s, m.row, m.col) != m.glyph || !text_at(s, m.row, m.col + 2, m.label)) {
                return false;
            }
        }
        for (const std::string& text : panel) {
            if (!contains(s, text)) {
                return false;
            }
        }
        // The scale bar at the bottom left, in world units of one grid step.
        return text_at(s, 39, 1, "|") && contains(s, "| 20 u");
    };
    // The whole file is read at once; the picture stays after its end. A
    // capture may catch a picture half drawn: wait for all of it.
    const auto screen = tmux.wait_for(complete, 10s);
    if (!screen) {
        const Screen s = tmux.capture();
        for (const Mark& m : marks) {
            EXPECT_EQ(cell(s, m.row, m.col), m.glyph) << m.label;
            EXPECT_TRUE(text_at(s, m.row, m.col + 2, m.label)) << m.label;
        }
        for (const std::string& text : panel) {
            EXPECT_TRUE(contains(s, text)) << text;
        }
        FAIL() << test::screen_text(s);
    }
    EXPECT_TRUE(tmux.alive());

    // n follows the first entity in id order (east): it moves to the centre.
    tmux.send_keys({"n"});
    const auto followed = tmux.wait_for(
        [](const Screen& now) {
            return cell(now, 20, 44) == '>' && cell(now, 20, 7) == '@' && contains(now, "follow   east");
        },
        10s);
    ASSERT_TRUE(followed) << test::screen_text(tmux.capture());

    // f fits the world again; q ends the program.
    tmux.send_keys({"f"});
    EXPECT_TRUE(tmux.wait_for([](const Screen& now) { return cell(now, 20, 44) == '@'; }, 10s));
    tmux.send_keys({"q"});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tmux.alive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(tmux.alive());
}

TEST_F(TerminalMap, ANarrowTerminalShowsTheMapAloneAndAResizeRedraws) {
    test::ScratchDir dir;
    const std::string stream = dir.write("layout.jsonl", recorded_layout);
    test::TmuxSession tmux("'" + view_program + "' '" + stream + "'", 60, 20);
    // The origin is the centre cell of the map, whatever its size.
    const auto narrow = tmux.wait_for(
        [](const Screen& s) { return contains(s, "north") && cell(s, 10, 30) == '@'; }, 10s);
    ASSERT_TRUE(narrow) << test::screen_text(tmux.capture());
    EXPECT_FALSE(contains(*narrow, "state")) << test::screen_text(*narrow);

    // Made wide enough, the panel comes back beside a map fitted anew.
    tmux.resize(120, 40);
    const auto wide = tmux.wait_for(
        [](const Screen& s) {
            return contains(s, "state    stopped") && cell(s, 20, 44) == '@' && cell(s, 20, 80) == '>';
        },
        10s);
    ASSERT_TRUE(wide) << test::screen_text(tmux.capture());
}

} // namespace
} // namespace ravo
