// ravo-view in a real terminal: a detached tmux session of 120 x 40 cells,
// read back with capture-pane.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certs.hpp"
#include "tests/support/process/tmux_session.hpp"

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

    // Colours: players green, vehicles yellow, the driven one magenta, the
    // local avatar cyan.
    const std::string coloured = test::screen_text(tmux.capture(true));
    for (const std::string sgr : {"32m>", "32m^", "33m#", "35m%", "36m@"}) {
        EXPECT_NE(coloured.find(sgr), std::string::npos) << sgr;
    }

    // n follows the first entity in id order (east): it moves to the centre.
    // A Ctrl-S before it does not stop the output (no XON/XOFF).
    tmux.send_keys({"C-s"});
    tmux.send_keys({"n"});
    const auto followed = tmux.wait_for(
        [](const Screen& now) {
            return cell(now, 20, 44) == '>' && cell(now, 20, 7) == '@' && contains(now, "follow   east");
        },
        10s);
    ASSERT_TRUE(followed) << test::screen_text(tmux.capture());

    // f fits the world again; + zooms in by 1.5 about the centre, - back
    // out; l pans right by a quarter of the map (22 columns); q quits.
    tmux.send_keys({"f"});
    EXPECT_TRUE(tmux.wait_for([](const Screen& now) { return cell(now, 20, 44) == '@'; }, 10s));
    tmux.send_keys({"+"});
    EXPECT_TRUE(tmux.wait_for(
        [](const Screen& now) { return cell(now, 6, 44) == '^' && cell(now, 20, 80) != '>'; }, 10s))
        << test::screen_text(tmux.capture());
    tmux.send_keys({"-"});
    EXPECT_TRUE(tmux.wait_for([](const Screen& now) { return cell(now, 10, 44) == '^'; }, 10s))
        << test::screen_text(tmux.capture());
    tmux.send_keys({"l"});
    EXPECT_TRUE(tmux.wait_for(
        [](const Screen& now) { return cell(now, 20, 22) == '@' && cell(now, 20, 58) == '>'; }, 10s))
        << test::screen_text(tmux.capture());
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

TEST_F(TerminalMap, ATerminalIsNoStream) {
    test::ScratchDir dir;
    for (const std::string& args : {std::string(), " --svg '" + dir.file("x.svg") + "'"}) {
        test::TmuxSession tmux("'" + view_program + "'" + args + "; echo \"exit status $?\"; sleep 30", 120, 40);
        const auto screen = tmux.wait_for([](const Screen& s) { return contains(s, "exit status"); }, 10s);
        ASSERT_TRUE(screen) << args << "\n" << test::screen_text(tmux.capture());
        EXPECT_TRUE(contains(*screen, "ravo-view: standard input is a terminal: pipe a ravo-client "
                                      "stream in or name a file"))
            << args << "\n" << test::screen_text(*screen);
        EXPECT_TRUE(contains(*screen, "exit status 1")) << args;
    }
}

// A capture's row with every character outside ASCII as '*', so that a
// byte's index is its column again.
std::string columns_of(const std::string& row) {
    std::string out;
    for (char c : row) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else if (byte >= 0xc0) {
            out += '*';
        }
    }
    return out;
}

// A world spanning x -40..40 and y -20..20 again (as recorded_layout), with
// texts that a player can send through the server: a name with a tab, an
// accented letter and a C1 control (CSI) just before another player's mark,
// a say text that would rearrange every viewer's panel if its tab, carriage
// return, escape and backspace reached the terminal, and a result too long
// for the panel.
const std::string hostile_texts = R"({"event":"adapter","name":"marker","capabilities":1}
{"event":"active","session":5,"entity":9,"player":1000001,"frame":"1","epoch":"2","awaiting_world":true,"join_ms":3}
{"event":"local_pose","sample_ms":100,"world":1,"x":0,"y":0,"heading":90}
{"event":"remote","entity":1,"generation":1,"x":40,"y":0,"player_name":"east","z":0,"frame":1,"heading":90}
{"event":"remote","entity":2,"generation":1,"x":0,"y":20,"player_name":"north","z":0,"frame":1,"heading":0}
{"event":"remote","entity":3,"generation":1,"x":0,"y":-20,"player_name":"south","z":0,"frame":1,"heading":180}
{"event":"remote","entity":4,"generation":1,"x":-40,"y":0,"player_name":"w\u0009\u00e9st\u009b","z":0,"frame":1,"heading":-90}
{"event":"remote","entity":5,"generation":1,"x":-24,"y":0,"player_name":"r2","z":0,"frame":1,"heading":0}
{"event":"notice","text":"g: A\tB\rC\u001b[2JD\bE"}
{"event":"sent","request":2,"text":"say hello from the map"}
{"event":"result","request":2,"ok":true,"text":"said to 31 players"}
)";

TEST_F(TerminalMap, ControlCharactersInNamesAndTextsArePlaceholdersThatNeverMoveTheCursor) {
    test::ScratchDir dir;
    const std::string stream = dir.write("hostile.jsonl", hostile_texts);
    struct Case {
        std::string locale;
        std::string name;    // the west player's label, from column 9 of row 20
        std::string result;  // the result, cut at the panel's edge
    };
    // Without UTF-8 every character outside ASCII is '?' and the ellipsis
    // is three dots.
    const Case cases[] = {
        {"C.UTF-8", "w^I\xc3\xa9stM-^[", "ok say hello from the map: s\xe2\x80\xa6"},
        {"C", "w^I?stM-^[", "ok say hello from the map:..."},
    };
    const std::string notice = "notice: g: A^IB^MC^[[2JD^HE";
    for (const Case& c : cases) {
        test::TmuxSession tmux("LC_ALL=" + c.locale + " '" + view_program + "' '" + stream + "'", 120, 40);
        // The whole stream drawn: a screen caught while the viewer is still
        // reading it, or still writing a refresh out, may not hold every row
        // yet. A text that moved the cursor leaves the separator broken for
        // good, so waiting for it whole still fails (with the screen shown).
        const auto separator_whole = [](const Screen& s) {
            for (int row = 0; row < 40; ++row) {
                if (row >= static_cast<int>(s.size()) || cell({columns_of(s[row])}, 0, 88) != '|') return false;
            }
            return true;
        };
        const auto screen = tmux.wait_for(
            [&](const Screen& s) {
                return contains(s, "end of input") && contains(s, c.result) && contains(s, c.name) &&
                       contains(s, notice) && contains(s, "> east") && separator_whole(s);
            },
            10s);
        ASSERT_TRUE(screen) << c.locale << "\n" << test::screen_text(tmux.capture());
        Screen columns;
        for (const std::string& row : *screen) {
            columns.push_back(columns_of(row));
        }
        // The panel's separator runs down every row: nothing cleared the
        // screen or moved the cursor back over it.
        for (int row = 0; row < 40; ++row) {
            EXPECT_EQ(cell(columns, row, 88), '|') << c.locale << " row " << row << "\n" << test::screen_text(*screen);
        }
        // The notice on one row of the panel, whole, and nothing of it on the map.
        int notice_row = -1;
        for (int row = 0; row < 40; ++row) {
            if (text_at(columns, row, 91, notice) && cell(columns, row, 91 + static_cast<int>(notice.size())) == ' ') {
                notice_row = row;
            }
        }
        ASSERT_GE(notice_row, 0) << c.locale << "\n" << test::screen_text(*screen);
        EXPECT_EQ(columns[notice_row].substr(0, 88).find_first_not_of(" +"), std::string::npos)
            << c.locale << ": " << (*screen)[notice_row];
        // The label takes the cells it is drawn in, so the player beside it
        // keeps its mark and its label.
        const std::string& row = columns[20];
        EXPECT_EQ(row.substr(7, 2 + columns_of(c.name).size()), "< " + columns_of(c.name)) << c.locale << ": " << row;
        const std::size_t r2 = row.find("^ r2");
        EXPECT_TRUE(r2 != std::string::npos && r2 > 9 + columns_of(c.name).size()) << c.locale << ": " << row;
        EXPECT_EQ(row.substr(80, 6), "> east") << c.locale << ": " << row;
    }
}

TEST_F(TerminalMap, NoColorTurnsTheColoursOffButKeepsTheEmphasis) {
    test::ScratchDir dir;
    const std::string stream = dir.write("layout.jsonl", recorded_layout);
    struct Case {
        std::string setting;
        bool colours;
    };
    // Present and not empty means no colour; empty is as if it were not set.
    const Case cases[] = {{"NO_COLOR=1", false}, {"NO_COLOR=", true}};
    const std::regex colour("\x1b\\[(?:[0-9;]*;)?[34][0-7](?:;[0-9;]*)?m");
    for (const Case& c : cases) {
        test::TmuxSession tmux(c.setting + " '" + view_program + "' '" + stream + "'", 120, 40);
        ASSERT_TRUE(tmux.wait_for([](const Screen& s) { return contains(s, "end of input"); }, 10s))
            << c.setting << "\n" << test::screen_text(tmux.capture());
        const std::string coloured = test::screen_text(tmux.capture(true));
        EXPECT_EQ(std::regex_search(coloured, colour), c.colours) << c.setting;
        EXPECT_EQ(coloured.find("36m@") != std::string::npos, c.colours) << c.setting;
        // The local avatar stays bold, the driven vehicle reversed.
        EXPECT_NE(coloured.find(c.colours ? "1m\x1b[36m@" : "1m@"), std::string::npos) << c.setting;
        EXPECT_NE(coloured.find("7m"), std::string::npos) << c.setting;
    }
}

// Writes to a named pipe that ravo-view reads, as a client's pipe would.
class PipeWriter {
public:
    explicit PipeWriter(const std::string& path) {
        // The reader opens it once tmux has started the program.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) {
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    ~PipeWriter() { close(); }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    bool open() const { return fd_ >= 0; }
    void write(const std::string& text) const {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string remote_at(int entity, int x, int y, const std::string& name) {
    return "{\"event\":\"remote\",\"entity\":" + std::to_string(entity) + ",\"generation\":1,\"x\":" +
           std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"player_name\":\"" + name +
           "\",\"z\":0,\"frame\":1,\"heading\":90}\n";
}

TEST_F(TerminalMap, PauseKeepsThePictureWhileTheStreamGoesOnAndTheEndKeepsTheLastOne) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("stream");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::TmuxSession tmux("'" + view_program + "' '" + fifo + "'", 120, 40);
    PipeWriter pipe(fifo);
    ASSERT_TRUE(pipe.open());

    // Two players span the world x -40..40 (y 0..10 is widened to 20 units):
    // rows 17 (y 10) and 22 (y 0), columns 7 (x -40) and 80 (x 40).
    // "runner" starts above the left one.
    pipe.write(remote_at(1, -40, 0, "west") + remote_at(2, 40, 0, "east") + remote_at(3, -40, 10, "runner"));
    const auto before = tmux.wait_for(
        [](const Screen& s) { return text_at(s, 17, 9, "runner") && text_at(s, 22, 82, "east"); }, 10s);
    ASSERT_TRUE(before) << test::screen_text(tmux.capture());
    EXPECT_FALSE(contains(*before, "end of input"));

    tmux.send_keys({"Space"});
    ASSERT_TRUE(tmux.wait_for([](const Screen& s) { return contains(s, "PAUSED (0 new lines)"); }, 10s))
        << test::screen_text(tmux.capture());
    // While paused the lines are still read (and counted), the map stays.
    pipe.write(remote_at(1, -40, 0, "west") + remote_at(2, 40, 0, "east") + remote_at(3, 40, 10, "runner"));
    const auto paused = tmux.wait_for([](const Screen& s) { return contains(s, "PAUSED (3 new lines)"); }, 10s);
    ASSERT_TRUE(paused) << test::screen_text(tmux.capture());
    EXPECT_TRUE(text_at(*paused, 17, 9, "runner")) << test::screen_text(*paused);

    // Unpaused, the map shows the present; at the end of the input it stays.
    tmux.send_keys({"Space"});
    pipe.close();
    const auto after = tmux.wait_for(
        [](const Screen& s) {
            return text_at(s, 17, 82, "runner") && !contains(s, "PAUSED") && contains(s, "end of input");
        },
        10s);
    ASSERT_TRUE(after) << test::screen_text(tmux.capture());
    EXPECT_TRUE(tmux.alive());
}

} // namespace
} // namespace ravo
